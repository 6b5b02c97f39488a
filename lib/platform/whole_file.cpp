/*
 * Turns the outcome of a file read into the file's content, or into an rt::RuntimeError that names
 * the file and gives the reason.
 */
#include "platform/whole_file.hpp"

#include "runtime/errors.hpp"

namespace platform {
namespace {

constexpr const char* cannot_read = ": cannot be read: ";

std::string content_or_raise(FileRead read, const std::filesystem::path& shown) {
  // Any failure other than none throws; the content is moved out only when the read succeeded.
  if (read.failure != ReadFailure::none) throw rt::RuntimeError(shown.string() + cannot_read + read.reason);
  return std::move(read.content);
}

}  // namespace

std::string read_whole_file(const std::filesystem::path& file, std::size_t limit) {
  return content_or_raise(read_file_content(file, limit), file);
}

std::string read_whole_file_at(int folder, const std::string& name, const std::filesystem::path& shown) {
  return content_or_raise(read_file_content_at(folder, name), shown);
}

}  // namespace platform
