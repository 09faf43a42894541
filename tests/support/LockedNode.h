#pragma once

#include <sys/fsuid.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace testsupport {

// A device node that the user may not open, as a hidraw node is without the udev rule: a file of
// mode 000 in place of the node, in a tree whose folders everyone may search. Root opens such a
// file all the same, so a test that runs as root does its opening as an OrdinaryUser.
inline void lockNode(const std::filesystem::path& node, const std::filesystem::path& treeRoot) {
  namespace fs = std::filesystem;
  fs::remove(node);
  std::ofstream(node).put('\0');
  fs::permissions(node, fs::perms::none);
  // The folders from the tree's root down to the node's, and no folder above the tree.
  fs::path folder = treeRoot;
  fs::permissions(folder, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  for (const fs::path& part : fs::relative(node.parent_path(), treeRoot)) {
    if (part == "." || part == "..") continue;
    folder /= part;
    fs::permissions(folder, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  }
}

// While it lives, files are opened with the rights of an ordinary user (nobody's) when the test
// runs as root: the filesystem user ID of the calling thread changes, and with it root's right to
// open any file. Root's groups stay, so a test tree grants its group what it grants others. As any
// other user, nothing changes. active() is false where the change could not be made; such a test
// should skip.
class OrdinaryUser {
 public:
  OrdinaryUser() {
    if (::geteuid() != 0) return;
    ::setfsuid(kNobody);
    m_changed = ::setfsuid(static_cast<uid_t>(-1)) == kNobody;
    m_failed = !m_changed;
  }
  ~OrdinaryUser() {
    if (m_changed) ::setfsuid(0);
  }
  OrdinaryUser(const OrdinaryUser&) = delete;
  OrdinaryUser& operator=(const OrdinaryUser&) = delete;

  bool active() const { return !m_failed; }

 private:
  static constexpr uid_t kNobody = 65534;
  bool m_changed = false;
  bool m_failed = false;
};

}  // namespace testsupport
