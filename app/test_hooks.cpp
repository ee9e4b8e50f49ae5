// placeholder
void installTestHooks() {}
