#include "catalogue/profile_port.h"

#include <string_view>
#include <system_error>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QStringDecoder>

#include "catalogue/split.h"
#include "catalogue/text.h"
#include "diagnostics/Log.h"
#include "platform/paths.h"

namespace quelin {
namespace {

class ReadFailure {};

// Real profiles, certificates inline, are a few kilobytes. The cascade reads one for every matching
// server on each change of the Server list, on the window's thread, so a larger file is refused
// rather than read.
constexpr qint64 kMaxProfileBytes = 1024 * 1024;

QByteArray ReadProfileFile(const std::filesystem::path& path) {
  QFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::ReadOnly))
    throw ReadFailure();
  QByteArray bytes = file.read(kMaxProfileBytes + 1);
  if (file.error() != QFileDevice::NoError || bytes.size() > kMaxProfileBytes)
    throw ReadFailure();
  return bytes;
}

// The text by its byte-order mark (UTF-8, UTF-16 LE or BE), else in the locale's 8-bit charset.
std::u16string DecodeProfile(const QByteArray& bytes) {
  struct Mark {
    std::string_view bytes;
    QStringConverter::Encoding encoding;
  };
  static constexpr Mark kMarks[] = {{"\xEF\xBB\xBF", QStringConverter::Utf8},
                                    {"\xFF\xFE", QStringConverter::Utf16LE},
                                    {"\xFE\xFF", QStringConverter::Utf16BE}};
  const std::string_view data(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  for (const Mark& mark : kMarks) {
    if (!data.starts_with(mark.bytes))
      continue;
    QStringDecoder decoder(mark.encoding, QStringConverter::Flag::Stateless);
    const std::string_view rest = data.substr(mark.bytes.size());
    const QString text = decoder(QByteArrayView(rest.data(), static_cast<qsizetype>(rest.size())));
    return text.toStdU16String();
  }
  return DecodeLocal8Bit(data);
}

// Lines end at CR, LF or CR LF.
std::vector<std::u16string_view> Lines(std::u16string_view text) {
  std::vector<std::u16string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of(u"\r\n", start);
    if (end == std::u16string_view::npos)
      end = text.size();
    lines.push_back(text.substr(start, end - start));
    if (end + 1 < text.size() && text[end] == u'\r' && text[end + 1] == u'\n')
      ++end;
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::filesystem::path ServersFolder() {
  return ProfileFolder();
}

std::u16string GetPort(const std::u16string& address, const std::filesystem::path& folder) {
  // Appended as text, so that an absolute name cannot replace the folder; names with a separator
  // or ".." never get here, the catalogue refuses them when it loads the list.
  std::filesystem::path path = folder;
  path += "/" + ToUtf8(address);
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error))
    return {};

  std::u16string transport;
  std::u16string port;
  try {
    const std::u16string text = DecodeProfile(ReadProfileFile(path));
    for (const std::u16string_view line : Lines(text)) {
      if (line.find(u"proto") != std::u16string_view::npos) {
        const auto words = Split(line, u' ');
        if (words->size() == 2)
          transport = (*words)[1];
      } else if (line.find(u"remote") != std::u16string_view::npos) {
        const auto words = Split(line, u' ');
        if (words->size() == 3)
          port = (*words)[2];
      }
    }
  } catch (...) {
    WriteLog(u"Catch(...) block in GetPort");
  }
  if (transport.empty() || port.empty())
    return {};
  return transport + u' ' + port;
}

}  // namespace quelin
