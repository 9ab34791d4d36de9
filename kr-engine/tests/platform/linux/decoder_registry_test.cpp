// The real decoder registry of this machine: the media libraries decode all
// four codecs in software; hardware decoders exist only with a render device.
#include "kr/engine/platform/decoder_registry.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "kr/core/json/json_codec.hpp"
#include "kr/engine/video/decoder_caps.hpp"

namespace kr::engine {
namespace {

TEST(DecoderRegistryLinux, ThisMachineDecodesEveryCodecInSoftware) {
  auto registry = make_decoder_registry();
  const auto caps = probe_decoder_caps(*registry);
  ASSERT_EQ(caps.size(), 4u);
  const char* names[] = {"H.264", "HEVC", "AV1", "VP9"};
  const bool render_device = std::filesystem::exists("/dev/dri/renderD128");
  for (std::size_t i = 0; i < caps.size(); ++i) {
    EXPECT_EQ(caps[i].codec, names[i]);
    EXPECT_TRUE(caps[i].software) << names[i];
    if (!render_device) {
      EXPECT_FALSE(caps[i].hardware) << names[i];
      EXPECT_EQ(caps[i].status, "仅软件") << names[i];
    }
  }
  // Asking twice gives the same answer (the device is opened once per registry).
  EXPECT_EQ(kr::core::to_json_compact(probe_decoder_caps(*registry)).value(), kr::core::to_json_compact(caps).value());
}

}  // namespace
}  // namespace kr::engine
