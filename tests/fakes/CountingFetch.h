/*
 * Counts the requests a test sends and the response streams it still holds, while a wrapped fetch
 * does the actual work. Both open and tryOpen record the URL and forward to the inner fetch. A
 * stream that opens is wrapped in Counted, which adds one to liveStreams when built and takes one
 * away when destroyed. The inner fetch must outlive this object, and this object must outlive
 * every stream it hands out.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "service/ServiceFetch.h"

namespace fakes {

// Passes every request to a real fetch, with the reason of a failed open, and keeps count of the
// requests and of the streams that are still open.
class CountingFetch final : public service::ServiceFetch {
 public:
  explicit CountingFetch(service::ServiceFetch& inner) : m_inner(inner) {}

  using service::ServiceFetch::open;
  using service::ServiceFetch::tryOpen;
  std::unique_ptr<service::ResponseStream> open(const std::string& url, const service::FetchLimits& limits,
                                                service::SchemeRule schemes) override {
    // Goes through tryOpen so that both entry points are recorded and counted; only the failure
    // reason is dropped here.
    return tryOpen(url, limits, schemes).stream;
  }
  service::OpenResult tryOpen(const std::string& url, const service::FetchLimits& limits,
                              service::SchemeRule schemes) override {
    urls.push_back(url);
    service::OpenResult result = m_inner.tryOpen(url, limits, schemes);
    // Only an opened stream is wrapped, so a failed open leaves liveStreams as it was. Example:
    // two opens, then one stream destroyed, leaves 1.
    if (result.stream) result.stream = std::make_unique<Counted>(std::move(result.stream), liveStreams);
    return result;
  }

  std::vector<std::string> urls;
  // Counted streams hold a reference to this field.
  int liveStreams = 0;

 private:
  class Counted final : public service::ResponseStream {
   public:
    Counted(std::unique_ptr<service::ResponseStream> inner, int& live) : m_inner(std::move(inner)), m_live(live) {
      ++m_live;
    }
    ~Counted() override { --m_live; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    std::optional<std::uint64_t> contentLength() const override { return m_inner->contentLength(); }
    std::string read(std::size_t maxBytes) override { return m_inner->read(maxBytes); }
    std::size_t readInto(std::span<std::uint8_t> destination) override { return m_inner->readInto(destination); }
    bool endedByTimeLimit() const override { return m_inner->endedByTimeLimit(); }

   private:
    std::unique_ptr<service::ResponseStream> m_inner;
    int& m_live;
  };

  service::ServiceFetch& m_inner;
};

}  // namespace fakes
