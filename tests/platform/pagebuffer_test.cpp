// Page buffers: whole pages, apart from one another, each holding what was
// written to it, a buffer given back taken again by the next one of its
// size, and (under AddressSanitizer) an access past the end or after the
// release reported.
#include "platform/pagebuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace plat {
namespace {

#if defined(__SANITIZE_ADDRESS__)
#define QZ_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QZ_TEST_ASAN 1
#endif
#endif

TEST(PageBuffer, SizesAreWholePages) {
  const struct {
    size_t asked, got;
  } cases[] = {{0, 4096}, {1, 4096}, {4096, 4096}, {4097, 8192}, {64 * 1024, 64 * 1024}, {(3 << 20) + 5, (3 << 20) + 4096}};
  for (const auto& c : cases) {
    PageBuffer b(c.asked);
    EXPECT_EQ(b.size(), c.got) << c.asked;
    ASSERT_TRUE(b);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.get()) % PageBuffer::kPage, 0u) << c.asked;
  }
}

// Buffers of several sizes, beyond one stretch in all, filled each with its
// own byte: none overwrites another.
TEST(PageBuffer, BuffersKeepTheirBytesApart) {
  const size_t sizes[] = {128 * 1024, 64 * 1024, 4096, 1 << 20, 128 * 1024, (2 << 20) + 1, 512 * 1024, 128 * 1024};
  std::vector<PageBuffer> all;
  for (size_t s : sizes) all.emplace_back(s);
  for (size_t k = 0; k < all.size(); ++k) std::memset(all[k].get(), static_cast<int>(k + 1), all[k].size());
  for (size_t k = 0; k < all.size(); ++k) {
    const uint8_t* p = all[k].get();
    for (size_t i = 0; i < all[k].size(); i += 511) ASSERT_EQ(p[i], k + 1) << "buffer " << k << " byte " << i;
    ASSERT_EQ(p[all[k].size() - 1], k + 1) << "buffer " << k;
  }
}

TEST(PageBuffer, AReleasedBufferIsTakenAgainBySize) {
  PageBuffer a(96 * 1024);
  uint8_t* const at = a.get();
  a.reset();
  EXPECT_FALSE(a);
  PageBuffer other(8 * 1024);  // another size leaves it alone
  EXPECT_NE(other.get(), at);
  PageBuffer b(96 * 1024);
  EXPECT_EQ(b.get(), at);
}

TEST(PageBuffer, MovingHandsTheBytesOver) {
  PageBuffer a(4096);
  std::memset(a.get(), 0x5A, a.size());
  uint8_t* const at = a.get();
  PageBuffer b(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_EQ(b.get(), at);
  PageBuffer c(8192);
  c = std::move(b);
  EXPECT_FALSE(b);
  ASSERT_EQ(c.get(), at);
  EXPECT_EQ(c.size(), 4096u);
  EXPECT_EQ(c.get()[4095], 0x5A);
}

#ifdef QZ_TEST_ASAN
TEST(PageBufferDeathTest, AnAccessPastTheEndIsReported) {
  PageBuffer b(4096);
  volatile uint8_t* p = b.get();
  EXPECT_DEATH(p[4096] = 1, "use-after-poison");
}

TEST(PageBufferDeathTest, AnAccessAfterTheReleaseIsReported) {
  PageBuffer b(4096);
  volatile uint8_t* p = b.get();
  b.reset();
  EXPECT_DEATH(p[0] = 1, "use-after-poison");
}
#endif

}  // namespace
}  // namespace plat
