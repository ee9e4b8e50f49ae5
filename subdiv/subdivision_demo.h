#pragma once
// The subdivision demo: reads "./model_data/bird.obj" when first made and
// refines it by one Loop step per press of the key 'a'. Console only.

#include <cstdint>
#include <vector>

#include "subdiv/half_edge_mesh.h"

struct SubdivisionDemo {
  std::vector<HalfEdgeMesh> meshList;  // always empty
  HalfEdgeMesh mesh;                   // the current model; subdivisionLevel counts the steps
  HalfEdgeMesh spareMesh;              // always empty

  // Reads the model, builds level 0 and computes its normals.
  SubdivisionDemo();
  explicit SubdivisionDemo(const char* modelPath);

  static SubdivisionDemo& instance();
  // One refinement step (a rebuild of the previous step's result first), unless
  // it would not fit in the memory available: then a message, and no change.
  void subdivideStep();
  // The same with the available memory given; returns whether the step ran.
  bool subdivideStepWithin(uint64_t availableBytes);
};

// Memory the process can still use without being killed or refused: free
// memory capped by the resource and control-group limits (memory_room.h);
// UINT64_MAX when none can be read.
uint64_t availableMemoryBytes();
