#pragma once

// Off-screen picture of a model at several subdivision levels, side by side.
// Drawing only: the meshes come from the caller as flat triangle lists.
#include <string>
#include <vector>

struct RenderGroup {
  std::string name;              // picks the colour
  std::vector<float> triangles;  // 9 floats per triangle: three corners x, y, z
};

struct RenderTile {
  std::string label;  // drawn under the model
  std::vector<RenderGroup> groups;
};

// Renders the tiles left to right, each tileWidth x tileHeight pixels, with
// the same view for all (fitted to the first tile), and writes an RGB PNG.
// Returns false with a message on stderr when the GL context or the file fails.
bool renderTilesToPng(const std::vector<RenderTile>& tiles, int tileWidth, int tileHeight, const std::string& path);
