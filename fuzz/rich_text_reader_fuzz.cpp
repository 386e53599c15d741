// Feeds arbitrary bytes to the rich-text reader: every outcome must be a
// document or a rich-text error, never a crash or a read past the input. What
// it read must also come back the same when written and read again.
#include <QGuiApplication>
#include <QTextDocument>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/richtext/rtf_reader.h"
#include "platform/richtext/rtf_writer.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Kept for the whole run: fonts and layout need the application.
  static auto* application = new QGuiApplication(*argc, *argv);
  (void)application;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
  const std::string_view stored(reinterpret_cast<const char*>(Data), Size);
  QTextDocument document;
  try {
    kestrova::LoadRichText(document, stored);
  } catch (const kestrova::ERichTextError&) {
    return 0;
  }
  // The first writing settles what the reader left open (plain text has no
  // font size, rich text always has one); from then on writing and reading
  // again must change nothing.
  QTextDocument reread, settled;
  kestrova::LoadRichText(reread, kestrova::SaveRichText(document));
  const std::string written = kestrova::SaveRichText(reread);
  kestrova::LoadRichText(settled, written);
  if (reread.toPlainText() != document.toPlainText()) std::abort();
  if (kestrova::SaveRichText(settled) != written) std::abort();
  return 0;
}
