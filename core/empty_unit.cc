// Placeholder translation unit for a library whose folders hold no source yet.
namespace {
[[maybe_unused]] int vemo_empty_unit;
}
