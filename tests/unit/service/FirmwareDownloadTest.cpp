// The download's handling of streams that misbehave, through a scripted fetch.
#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "service/FirmwareQuery.h"

namespace service {
namespace {

// A stream whose one read throws std::bad_alloc (storage ran out) or returns `body`.
class ScriptedStream final : public ResponseStream {
 public:
  ScriptedStream(std::optional<std::string> body, std::size_t* reads) : m_body(std::move(body)), m_reads(reads) {}
  std::optional<std::uint64_t> contentLength() const override { return std::nullopt; }
  std::string read(std::size_t) override {
    ++*m_reads;
    if (!m_body) throw std::bad_alloc();
    // Deliberately ignores the limit, as a faulty stream might.
    return *m_body;
  }

 private:
  std::optional<std::string> m_body;
  std::size_t* m_reads;
};

class ScriptedFetch final : public ServiceFetch {
 public:
  explicit ScriptedFetch(std::optional<std::string> body) : m_body(std::move(body)) {}
  using ServiceFetch::open;
  std::unique_ptr<ResponseStream> open(const std::string&, const FetchLimits&, SchemeRule) override {
    ++opens;
    return std::make_unique<ScriptedStream>(m_body, &reads);
  }
  std::size_t opens = 0;
  std::size_t reads = 0;

 private:
  std::optional<std::string> m_body;
};

const FirmwareDescriptor kDescriptor{0, 0, 0, 16, "http://127.0.0.1:1/image"};

// The digest field of `size` bytes of 'z'.
ImageDigest digestOfZs(std::size_t size) {
  const std::vector<std::uint8_t> bytes(size, 'z');
  ImageDigest digest{ImageDigest::Field::Present, {}};
  digest.sha256 = sha256Of(bytes).value_or(Sha256{});
  return digest;
}

TEST(DownloadFirmwareImage, StorageThatRunsOutGivesNoImageButTheStream) {
  ScriptedFetch fetch(std::nullopt);
  const FirmwareDownload got = DownloadFirmwareImage(fetch, kDescriptor, SchemeRule::HttpOrHttps);
  EXPECT_EQ(fetch.reads, 1u);
  EXPECT_NE(got.stream, nullptr);
  EXPECT_FALSE(got.image);
}

TEST(DownloadFirmwareImage, ImageNeverExceedsImageSize) {
  ScriptedFetch fetch(std::string(40, 'z'));
  const FirmwareDownload got = DownloadFirmwareImage(fetch, kDescriptor, SchemeRule::HttpOrHttps);
  ASSERT_TRUE(got.image);
  EXPECT_EQ(*got.image, FirmwareImage(16, 'z'));
}

TEST(DownloadFirmwareImage, TheDigestCoversExactlyTheImage) {
  // The body runs 24 bytes past imageSize; the image, and so its digest, is the first 16.
  const std::string body(40, 'z');
  const auto digestOf = digestOfZs;
  struct Case {
    const char* name;
    ImageDigest digest;
    bool image;
  };
  const Case cases[] = {
      {"the digest of the image", digestOf(16), true},
      {"the digest of the whole body", digestOf(40), false},
      {"a malformed field: as without one", ImageDigest{ImageDigest::Field::Malformed, {}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFetch fetch(body);
    FirmwareDescriptor descriptor = kDescriptor;
    descriptor.imageDigest = c.digest;
    const FirmwareDownload got = DownloadFirmwareImage(fetch, descriptor, SchemeRule::HttpOrHttps);
    EXPECT_NE(got.stream, nullptr) << "the stream stays the caller's to release";
    ASSERT_EQ(got.image.has_value(), c.image);
    if (got.image) {
      EXPECT_EQ(*got.image, FirmwareImage(16, 'z'));
      EXPECT_FALSE(got.failure);
    } else {
      // The mismatch travels with the result, for the update to say why nothing was sent.
      ASSERT_TRUE(got.failure);
      EXPECT_EQ(got.failure->failure, ServiceFailure::DigestMismatch);
      EXPECT_EQ(got.failure->text(),
                "digest mismatch: the image's SHA-256 differs from the one the reply names; image "
                "\"http://127.0.0.1:1/image\"");
    }
  }
}

// A build that requires a digest fetches no image whose reply offers none, so nothing unchecked
// can reach a device; without the requirement, an image without a digest is taken as it comes.
TEST(DownloadFirmwareImage, ARequiredDigestMustBeOfferedAndMatch) {
  struct Case {
    const char* name;
    DigestRule rule;
    ImageDigest digest;
    bool opened;
    bool image;
  };
  const ImageDigest absent{};
  const ImageDigest malformed{ImageDigest::Field::Malformed, {}};
  const Case cases[] = {
      {"required, no digest", DigestRule::Required, absent, false, false},
      {"required, a malformed digest", DigestRule::Required, malformed, false, false},
      {"required, the image's digest", DigestRule::Required, digestOfZs(16), true, true},
      {"required, another digest", DigestRule::Required, digestOfZs(17), true, false},
      {"not required, no digest", DigestRule::IfOffered, absent, true, true},
      {"not required, a malformed digest", DigestRule::IfOffered, malformed, true, true},
      {"not required, another digest", DigestRule::IfOffered, digestOfZs(17), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFetch fetch(std::string(16, 'z'));
    FirmwareDescriptor descriptor = kDescriptor;
    descriptor.imageDigest = c.digest;
    const FirmwareDownload got = DownloadFirmwareImage(fetch, descriptor, SchemeRule::HttpOrHttps, kDownloadLimits, c.rule);
    EXPECT_EQ(fetch.opens, c.opened ? 1u : 0u);
    EXPECT_EQ(got.stream != nullptr, c.opened);
    ASSERT_EQ(got.image.has_value(), c.image);
    if (got.image) {
      EXPECT_EQ(*got.image, FirmwareImage(16, 'z'));
    }
  }
}

}  // namespace
}  // namespace service
