#pragma once

// Every long-lived object is reached through an accessor that makes it on
// first use and never destroys it (nothing is released at exit).
template <typename T>
T& singletonInstance() {
  static T* instance = new T();
  return *instance;
}
