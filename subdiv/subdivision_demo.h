#pragma once
// The subdivision demo: reads "./model_data/bird.obj" at the first press of
// the key 'a' and refines it by one Loop step per press. Console only. A
// missing or malformed model never ends the program: the next press tries
// again.

#include <cstdint>
#include <string>
#include <vector>

#include "subdiv/half_edge_mesh.h"

struct SubdivisionDemo {
  std::vector<HalfEdgeMesh> meshList;  // always empty
  HalfEdgeMesh mesh;                   // the current model; subdivisionLevel counts the steps
  HalfEdgeMesh spareMesh;              // always empty
  std::string modelPath;               // the model file, read by the first step that finds it
  bool loaded = false;                 // mesh holds the model (level 0 built and normals computed, or later)
  // What the last step left for the rebuild of its result (the next step's).
  StepTwins twinsLeft;

  // The demo of "./model_data/bird.obj" (or of modelPath); nothing is read yet.
  SubdivisionDemo();
  explicit SubdivisionDemo(const char* modelPath);

  // Reads the model, builds level 0 and computes its normals. A file that
  // cannot be read or is malformed gets the reader's message and a line that
  // the model was not loaded; the demo stays as it was, and the next step tries
  // again.
  bool loadModel();

  static SubdivisionDemo& instance();
  // One refinement step (a rebuild of the previous step's result first), the
  // model read first if it is not yet, unless it would not fit in the memory
  // available: then a message, and no change.
  void subdivideStep();
  // The same with the available memory given; returns whether the step ran.
  bool subdivideStepWithin(uint64_t availableBytes);
};

// Memory the process can still use without being killed or refused: free
// memory capped by the resource and control-group limits (memory_room.h);
// UINT64_MAX when none can be read.
uint64_t availableMemoryBytes();
