#pragma once

// Placeholder until the subdivision subsystem lands.
struct SubdivisionDemo {
  static SubdivisionDemo& instance();
  void subdivideStep();
};
