#include "service/win32/WinHttpFetch.h"

#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "diag/Diag.h"
#include "diag/win32/Win32Error.h"
#include "service/Diagnostics.h"
#include "service/Url.h"

namespace service {

namespace detail {

// A WinHTTP handle, closed by its owner.
class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET handle = nullptr) : m_handle(handle) {}
  ~InternetHandle() {
    if (m_handle != nullptr) WinHttpCloseHandle(m_handle);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  HINTERNET get() const { return m_handle; }
  explicit operator bool() const { return m_handle != nullptr; }
  void reset(HINTERNET handle) {
    if (m_handle != nullptr) WinHttpCloseHandle(m_handle);
    m_handle = handle;
  }

 private:
  HINTERNET m_handle;
};

// The session holds WinHTTP's connection pool, and its proxy settings: the user's, as the
// system's browser and updater use them (a named proxy, a PAC script, automatic detection),
// where WinHTTP can take them (Windows 8.1 and later); elsewhere, where WinHttpOpen refuses that
// access type, WinHTTP's own default proxy configuration (netsh winhttp set proxy).
class WinHttpSession {
 public:
  WinHttpSession() : m_handle(open(WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY)) {
    if (!m_handle) m_handle.reset(open(WINHTTP_ACCESS_TYPE_DEFAULT_PROXY));
  }
  HINTERNET get() const { return m_handle.get(); }

 private:
  static HINTERNET open(DWORD accessType) {
    return WinHttpOpen(L"Quorvel", accessType, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  }

  InternetHandle m_handle;
};

}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kMaxRedirects = 5;
// The largest piece one WinHttpReadData is asked for.
constexpr std::size_t kReadPiece = 64 * 1024;

std::optional<std::wstring> widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// WinHTTP's time-outs are ints of milliseconds, where 0 waits for ever.
int timeoutMs(std::chrono::milliseconds limit) {
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, 0x7FFFFFFF));
}

bool setOption(HINTERNET handle, DWORD option, DWORD value) {
  return WinHttpSetOption(handle, option, &value, sizeof value) != FALSE;
}

std::optional<std::uint64_t> parseContentLength(const wchar_t* text) {
  if (*text == L'\0') return std::nullopt;
  std::uint64_t value = 0;
  for (; *text != L'\0'; ++text) {
    if (*text < L'0' || *text > L'9' || value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(*text - L'0');
  }
  return value;
}

std::optional<INTERNET_SCHEME> schemeOf(std::wstring_view url) {
  const std::wstring text(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(text.c_str(), static_cast<DWORD>(text.size()), 0, &parts)) return std::nullopt;
  return parts.nScheme;
}

// Whether `url` names its scheme; a relative reference (WinHTTP may report a redirect's Location
// as the server wrote it) keeps the scheme of the URL it is resolved against.
bool namesScheme(std::wstring_view url) {
  const std::size_t colon = url.find(L':');
  return colon != std::wstring_view::npos && colon < url.find_first_of(L"/?#");
}

std::string narrow(std::wstring_view text) {
  std::string out;
  for (const wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

class WinHttpStream final : public ResponseStream {
 public:
  WinHttpStream(std::shared_ptr<detail::WinHttpSession> session, const FetchLimits& limits)
      : m_session(std::move(session)), m_limits(limits), m_start(Clock::now()) {}

  // Sends the request and waits for the final response's headers: no failure on a 2xx, else why
  // not (the result's stream is left to the caller).
  OpenResult start(const std::wstring& url, SchemeRule schemes, const std::string& narrowUrl) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return failed(narrowUrl);
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
      return refused(ServiceFailure::SchemeRefused, diag::quoted(narrowUrl));
    // Under HttpsOnly the request itself must be https, and the redirect policy below refuses
    // every redirect from https to http; under HttpOrHttps both are followed, as libcurl does.
    if (schemes == SchemeRule::HttpsOnly && parts.nScheme != INTERNET_SCHEME_HTTPS)
      return refused(ServiceFailure::SchemeRefused, diag::quoted(narrowUrl));
    if (parts.lpszHostName == nullptr || parts.dwHostNameLength == 0) return failed(narrowUrl);
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target;
    if (parts.lpszUrlPath != nullptr) target.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo != nullptr) target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.empty()) target = L"/";

    m_connect.reset(WinHttpConnect(m_session->get(), host.c_str(), parts.nPort, 0));
    if (!m_connect) return failed(narrowUrl);
    const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    m_request.reset(WinHttpOpenRequest(m_connect.get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!m_request) return failed(narrowUrl);
    const int connect = timeoutMs(m_limits.connectTimeout);
    if (!WinHttpSetTimeouts(m_request.get(), connect, connect, receiveTimeout(), receiveTimeout())) return failed(narrowUrl);
    // Waiting for the response's headers is a receive of its own.
    if (!setOption(m_request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(receiveTimeout())))
      return failed(narrowUrl);
    if (!setOption(m_request.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, kMaxRedirects)) return failed(narrowUrl);
    if (!setOption(m_request.get(), WINHTTP_OPTION_REDIRECT_POLICY,
                   schemes == SchemeRule::HttpsOnly ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                                                    : WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS))
      return failed(narrowUrl);
    m_schemes = schemes;
    m_currentUrl = url;
    if (WinHttpSetStatusCallback(m_request.get(), &WinHttpStream::onStatus, WINHTTP_CALLBACK_FLAG_REDIRECT, 0) ==
        WINHTTP_INVALID_STATUS_CALLBACK)
      return failed(narrowUrl);
    // The context is what the callback gets back: this stream, whose address does not change.
    const bool received =
        WinHttpSendRequest(m_request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                           reinterpret_cast<DWORD_PTR>(this)) &&
        WinHttpReceiveResponse(m_request.get(), nullptr);
    if (m_refusedRedirect) {
      return refused(ServiceFailure::SchemeRefused,
                     "redirect to " + diag::quoted(narrow(*m_refusedRedirect)) + "; URL " + diag::quoted(narrowUrl));
    }
    if (!received) return failed(narrowUrl);

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(m_request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return failed(narrowUrl);
    if (status < 200 || status > 299)
      return refused(ServiceFailure::OpenFailed,
                     "HTTP status " + std::to_string(status) + "; URL " + diag::quoted(narrowUrl));

    wchar_t length[32] = {};
    size = sizeof length;
    if (WinHttpQueryHeaders(m_request.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, length,
                            &size, WINHTTP_NO_HEADER_INDEX))
      m_contentLength = parseContentLength(length);
    return {};
  }

  std::optional<std::uint64_t> contentLength() const override { return m_contentLength; }

  bool endedByTimeLimit() const override { return m_timedOut; }

  std::string read(std::size_t maxBytes) override {
    std::string out;
    while (out.size() < maxBytes && !m_ended) {
      if (!withinTotal()) {
        m_ended = m_timedOut = true;
        break;
      }
      if (!setOption(m_request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, static_cast<DWORD>(receiveTimeout()))) {
        m_ended = true;
        break;
      }
      // Waits until some of the body is there; none is the end of the body, or a failure (a
      // stall, a broken connection). Then only what is there is read, so that a read never
      // waits for more than has come.
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(m_request.get(), &available)) {
        m_ended = true;
        m_timedOut = GetLastError() == ERROR_WINHTTP_TIMEOUT;
        break;
      }
      if (available == 0) {
        m_ended = true;
        break;
      }
      const std::size_t piece = std::min({kReadPiece, maxBytes - out.size(), std::size_t{available}});
      const std::size_t before = out.size();
      // Grows with what arrives: a large maxBytes allocates nothing up front. std::bad_alloc
      // leaves this read, as the interface says.
      out.resize(before + piece);
      DWORD got = 0;
      if (!WinHttpReadData(m_request.get(), out.data() + before, static_cast<DWORD>(piece), &got)) got = 0;
      out.resize(before + got);
      if (got == 0) m_ended = true;
    }
    return out;
  }

 private:
  // WinHTTP calls this, on the thread that waits in WinHttpReceiveResponse, before it follows a
  // redirect; the first refused one is kept, and fails the open however the request ends.
  static void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information, DWORD) {
    if (status != WINHTTP_CALLBACK_STATUS_REDIRECT || context == 0) return;
    auto* stream = reinterpret_cast<WinHttpStream*>(context);
    if (stream->m_refusedRedirect) return;
    try {
      const std::wstring to = information != nullptr ? static_cast<const wchar_t*>(information) : L"";
      if (!redirectPermitted(stream->m_schemes, stream->m_currentUrl, to)) {
        stream->m_refusedRedirect = to;
        return;
      }
      if (namesScheme(to)) stream->m_currentUrl = to;
    } catch (...) {  // nothing may leave a callback of the system's: an unread redirect is refused
      stream->m_refusedRedirect = std::wstring();
    }
  }

  // A WinHTTP call of the open failed: reported with its error and WinHTTP's words for it, and
  // TimeLimit when WinHTTP gave up waiting (for the connection or the response).
  static OpenResult failed(const std::string& url) {
    const DWORD code = GetLastError();
    const diag::OsError error = diag::win32Error(code, L"winhttp.dll");
    return {nullptr, code == ERROR_WINHTTP_TIMEOUT ? OpenFailure::TimeLimit : OpenFailure::Other,
            reportedFailure(ServiceFailure::OpenFailed, "WinHTTP: " + error.describe() + "; URL " + diag::quoted(url))};
  }

  static OpenResult refused(ServiceFailure kind, std::string detail) {
    return {nullptr, OpenFailure::Other, reportedFailure(kind, std::move(detail))};
  }

  bool withinTotal() const {
    return m_limits.totalTimeout.count() == 0 || Clock::now() - m_start < m_limits.totalTimeout;
  }

  // The stall limit, shortened to what is left of the total limit.
  int receiveTimeout() const {
    std::chrono::milliseconds limit = m_limits.stallTimeout;
    if (m_limits.totalTimeout.count() > 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_limits.totalTimeout - (Clock::now() - m_start));
      const auto bounded = std::max(left, std::chrono::milliseconds(1));
      if (limit.count() == 0 || bounded < limit) limit = bounded;
    }
    return timeoutMs(limit);
  }

  std::shared_ptr<detail::WinHttpSession> m_session;
  // Declared after the session, so that they are closed before it.
  detail::InternetHandle m_connect;
  detail::InternetHandle m_request;
  FetchLimits m_limits;
  Clock::time_point m_start;
  std::optional<std::uint64_t> m_contentLength;
  SchemeRule m_schemes = SchemeRule::HttpsOnly;
  std::wstring m_currentUrl;  // the request's URL, then that of each absolute redirect followed
  std::optional<std::wstring> m_refusedRedirect;
  bool m_ended = false;
  bool m_timedOut = false;
};

}  // namespace

WinHttpFetch::WinHttpFetch() : m_session(std::make_shared<detail::WinHttpSession>()) {}

WinHttpFetch::~WinHttpFetch() = default;

std::unique_ptr<ResponseStream> WinHttpFetch::open(const std::string& url, const FetchLimits& limits,
                                                   SchemeRule schemes) {
  return tryOpen(url, limits, schemes).stream;
}

OpenResult WinHttpFetch::tryOpen(const std::string& url, const FetchLimits& limits, SchemeRule schemes) {
  if (m_session->get() == nullptr)
    return {nullptr, OpenFailure::Other, reportedFailure(ServiceFailure::OpenFailed, "WinHTTP could not open a session")};
  const std::optional<std::string> normalized = normalizeFetchUrl(url);
  const std::optional<std::wstring> wide = normalized ? widen(*normalized) : std::nullopt;
  if (!wide) {
    return {nullptr, OpenFailure::Other,
            reportedFailure(ServiceFailure::OpenFailed, "the URL is never sent: " + diag::quoted(url))};
  }
  auto stream = std::make_unique<WinHttpStream>(m_session, limits);
  OpenResult result = stream->start(*wide, schemes, *normalized);
  if (result.failure == OpenFailure::None) result.stream = std::move(stream);
  return result;
}

bool redirectPermitted(SchemeRule schemes, std::wstring_view from, std::wstring_view to) {
  const std::optional<INTERNET_SCHEME> source = schemeOf(from);
  const std::optional<INTERNET_SCHEME> target = namesScheme(to) ? schemeOf(to) : source;
  if (!source || !target) return false;
  if (*target == INTERNET_SCHEME_HTTPS) return true;
  return *target == INTERNET_SCHEME_HTTP && schemes == SchemeRule::HttpOrHttps;
}

}  // namespace service
