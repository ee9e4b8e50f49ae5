// Placeholder until the panel layer lands.
namespace panel {
struct Panel {};
}
