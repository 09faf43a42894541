#pragma once

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// A stream a command writes to in the test's own process, read back as text.
class Capture {
 public:
  Capture() : m_file(open_memstream(&m_buffer, &m_size)) {}
  ~Capture() {
    std::fclose(m_file);
    std::free(m_buffer);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::FILE* file() const { return m_file; }
  std::string text() const {
    std::fflush(m_file);
    return std::string(m_buffer, m_size);
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream stream(text());
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
  }

 private:
  char* m_buffer = nullptr;
  std::size_t m_size = 0;
  std::FILE* m_file;
};

}  // namespace testsupport
