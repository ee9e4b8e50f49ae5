#include "subdiv/subdivision_demo.h"

#include "app/singleton.h"

SubdivisionDemo& SubdivisionDemo::instance() { return singletonInstance<SubdivisionDemo>(); }
void SubdivisionDemo::subdivideStep() {}
