#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/ServiceFetch.h"

namespace fakes {

// The service's status replies by serial number, with no network: a request whose URL names
// `sn=<serial>&` gets that serial's reply; any other request fails to open. Keeps every URL.
class ScriptedFetch final : public service::ServiceFetch {
 public:
  using service::ServiceFetch::open;
  std::unique_ptr<service::ResponseStream> open(const std::string& url, const service::FetchLimits&,
                                                service::SchemeRule) override {
    urls.push_back(url);
    for (const auto& [serial, reply] : replies) {
      if (url.find("sn=" + serial + "&") != std::string::npos) return std::make_unique<Body>(reply);
    }
    return nullptr;
  }
  std::map<std::string, std::string> replies;
  std::vector<std::string> urls;

 private:
  class Body final : public service::ResponseStream {
   public:
    explicit Body(std::string text) : m_text(std::move(text)) {}
    std::optional<std::uint64_t> contentLength() const override { return m_text.size(); }
    std::string read(std::size_t maxBytes) override {
      std::string out = m_text.substr(0, maxBytes);
      m_text.erase(0, out.size());
      return out;
    }

   private:
    std::string m_text;
  };
};

}  // namespace fakes
