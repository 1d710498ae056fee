/*
 * Converts between byte encodings and UTF-16 through Qt, and upper- or lower-cases text by the
 * system locale's rules. The locale is fetched once and kept.
 */
#include "catalogue/text.h"

#include <QLocale>
#include <QString>
#include <QStringDecoder>

namespace quelin {
namespace {

QString ToQString(std::u16string_view text) {
  // char16_t and QChar both hold one UTF-16 code unit, so the buffer is handed to QString as QChar
  // data.
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

// Read once: the process's locale does not change while it runs, and building it is costly.
const QLocale& SystemLocale() {
  static const QLocale locale = QLocale::system();
  return locale;
}

}  // namespace

std::u16string DecodeLocal8Bit(std::string_view bytes) {
  // A new decoder for each call, so no partial state from an earlier call carries over.
  QStringDecoder decoder(QStringDecoder::System);
  const QString text = decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return text.toStdU16String();
}

std::u16string FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdU16String();
}

std::string ToUtf8(std::u16string_view text) {
  return ToQString(text).toStdString();
}

std::u16string LocaleUpper(std::u16string_view text) {
  return SystemLocale().toUpper(ToQString(text)).toStdU16String();
}

std::u16string LocaleLower(std::u16string_view text) {
  return SystemLocale().toLower(ToQString(text)).toStdU16String();
}

bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  return LocaleUpper(a) == LocaleUpper(b);
}

}  // namespace quelin
