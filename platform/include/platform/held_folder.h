// A folder reached from a starting folder without following links, each
// folder on the way owned by the running user, and held open by its
// descriptor. For folders that programs of the same user may have filled
// (a sandboxed browser's part of the home): the folder and files used are
// the ones that were checked, never what a planted link points to.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class HeldFolder {
 public:
  // Opens start (links in its own path followed: the user's home or a folder
  // the user named) and requires it to belong to the running user.
  static std::optional<HeldFolder> Open(const std::filesystem::path& start, std::string& error);

  // Makes a new folder of mode 0700 with a unique name inside parent, which
  // is deleted with its files when the returned object goes.
  static std::optional<HeldFolder> MakeTemporary(const std::filesystem::path& parent, std::string& error);

  // The same inside this folder.
  std::optional<HeldFolder> MakeTemporaryInside(std::string& error) const;

  // The folder at a relative path below this one: no absolute path, no
  // "..", every part a folder of the running user opened without following
  // a link.
  std::optional<HeldFolder> Below(const std::filesystem::path& relative, std::string& error) const;

  // A link named `name` whose target is the plain name of another folder
  // beside it (as a Snap package's "current" names its revision), opened
  // like Below; a plain folder of that name is taken as it is.
  std::optional<HeldFolder> BelowSiblingLink(const std::string& name, std::string& error) const;

  // The folder `name` here, made with mode 0700 when it is missing, opened
  // like Below.
  std::optional<HeldFolder> MakeFolder(const std::string& name, std::string& error) const;

  // Reads a regular file of the running user of at most maxBytes (a link
  // is not followed). False when there is none.
  bool ReadFile(const std::string& name, std::string& out, size_t maxBytes) const;

  // Whether the folder holds a regular file of that name (a link is not
  // one) that belongs to the running user.
  enum class Entry { Missing, OwnFile, Other };
  Entry FileEntry(const std::string& name) const;

  // Makes `toName` in `to` a second name (a hard link) of this folder's
  // file `name`, which must be a regular file of the running user, and
  // checks that both names then name that file. 0 or the error number
  // (EXDEV: the folders are on different file systems; EEXIST: toName exists).
  int LinkFile(const std::string& name, const HeldFolder& to, const std::string& toName) const;

  // Whether `name` here and `otherName` in other are the same file.
  bool SameFile(const std::string& name, const HeldFolder& other, const std::string& otherName) const;

  // Writes a new file (it must not exist) of mode 0600. 0 or the error number.
  int WriteNewFile(const std::string& name, std::string_view bytes) const;

  const std::filesystem::path& Path() const { return path_; }

  HeldFolder(HeldFolder&& other) noexcept;
  HeldFolder& operator=(HeldFolder&& other) noexcept;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder();

 private:
  HeldFolder(int fd, std::filesystem::path path, bool temporary)
      : fd_(fd), path_(std::move(path)), temporary_(temporary) {}
  void Release();
  int fd_ = -1;
  std::filesystem::path path_;
  bool temporary_ = false;
};

}  // namespace platform
