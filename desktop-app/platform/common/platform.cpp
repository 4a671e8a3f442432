// Keeps the library non-empty.
namespace quorvanta::platform {}
