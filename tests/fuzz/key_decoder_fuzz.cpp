// libFuzzer target for the terminal key decoder. Whatever the bytes, the
// events do not depend on how the input is cut into reads: fed whole, byte by
// byte and in pieces of a size taken from the input, they are the same; the
// wait running out leaves nothing behind, so an 'x' after it is the key 'x'.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/console/keys.h"

namespace {

using qx::con::InputEvent;
using qx::con::KeyDecoder;

std::vector<InputEvent> fed(std::string_view bytes, std::size_t chunk) {
  KeyDecoder d;
  std::vector<InputEvent> ev;
  for (std::size_t at = 0; at < bytes.size(); at += chunk) d.feed(bytes.substr(at, chunk), ev);
  d.expire(ev);
  if (d.partial()) {
    std::fprintf(stderr, "still partial after the wait ran out\n");
    std::abort();
  }
  std::vector<InputEvent> after;
  d.feed("x", after);
  if (after.size() != 1 || after[0].kind != InputEvent::Kind::Key || after[0].key != 'x') {
    std::fprintf(stderr, "'x' after the wait ran out did not come out as itself\n");
    std::abort();
  }
  return ev;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<InputEvent> whole = fed(bytes, bytes.size() + 1);
  std::size_t chunk = size ? 2 + data[0] % 15 : 2;
  if (fed(bytes, 1) != whole || fed(bytes, chunk) != whole) {
    std::fprintf(stderr, "the events depend on how the input is cut\n");
    std::abort();
  }
  return 0;
}
