// Reading rich text, writing it back and reading that again: the table of
// what each construct reads as, which the round trip must keep; then what
// only the reader meets (plain text, skipped destinations, damaged input).
#include <gtest/gtest.h>

#include <QObject>
#include <QTextDocument>
#include <string>

#include "platform/richtext/rtf_reader.h"
#include "platform/richtext/rtf_writer.h"
#include "platform/richtext/tests/document_description.h"
#include "platform/richtext/tests/gui_application.h"

namespace kestrova::test {
using namespace std::string_view_literals;
namespace {

// Loads RTF strings into a QTextDocument and compares the text DescribeDocument makes of it with
// an expected string. The table test also saves each document with SaveRichText and reads that
// output through Read, expecting the same description. The remaining tests exercise the reader
// alone. The constructor sets up the GUI application before each test body, ahead of any document.
class RtfRoundTripTest : public ::testing::Test {
 protected:
  RtfRoundTripTest() { EnsureGuiApplication(); }

  // A fresh document for each call keeps the content and default font of an earlier load out of
  // the result.
  static std::string Read(std::string_view Stored) {
    QTextDocument document;
    LoadRichText(document, Stored);
    return DescribeDocument(document);
  }
};

// The header every case body goes into.
std::string RtfDocument(const std::string& Body) {
  // The lone semicolon that opens the colour table is entry 0, the automatic colour, so \cf1 is
  // red and \cf2 blue. \deff0 makes Arial the default, so \f0 text is described without a font
  // name.
  return "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}"
         "{\\f1\\froman\\fcharset0 Times New Roman;}}"
         "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\n" +
         Body + "}";
}

struct TRoundTripCase {
  const char* Name;
  std::string Body;
  std::string Expected;
};

TEST_F(RtfRoundTripTest, EachConstructReadsAndSurvivesWritingBack) {
  const TRoundTripCase cases[] = {
      {"character formats", "plain {\\b bold}{\\i italic}{\\ul under}\\b\\i both\\b0\\i0  end",
       "L|[]plain [b]bold[i]italic[u]under[b i]both[] end\n"},
      {"underline ends", "{\\ul a\\ulnone b\\ul c\\ul0 d}", "L|[u]a[]b[u]c[]d\n"},
      {"fonts and sizes", "{\\f1\\fs36 Big}{\\f0\\fs17 small}{\\f7 unknown font}",
       "L|[fs=18 f=Times New Roman]Big[fs=8.5]small[]unknown font\n"},
      {"colours", "{\\cf1 red}{\\cf2 blue}{\\cf0 auto}{\\cf9 none}",
       "L|[c=#ff0000]red[c=#0000ff]blue[]autonone\n"},
      {"plain resets", "\\b\\fs40\\cf1 x\\plain y", "L|[b fs=20 c=#ff0000]x[]y\n"},
      {"alignment and paragraphs", "\\qc centred\\par\\qr right\\par\\qj full\\par\\pard left",
       "C|[]centred\nR|[]right\nJ|[]full\nL|[]left\n"},
      {"line breaks and tabs", "a\\line b\\tab c", "L|[]a\u2028b\tc\n"},
      {"Windows-1252 bytes", "\\'b1 5 \\'b5A \\'80 \\'e9", "L|[]\u00b1 5 \u00b5A \u20ac \u00e9\n"},
      {"unicode with fallback", "\\u8486?hm \\uc2\\u-3912xyz \\u20013?",
       "L|[]\u2126hm \uf0b8z \u4e2d\n"},
      {"escaped symbols", "\\\\ \\{ \\} a\\~b", "L|[]\\ { } a\u00a0b\n"},
      {"link", "see {\\field{\\*\\fldinst{HYPERLINK \"http://example.com/a b\"}}"
               "{\\fldrslt{\\ul\\cf2 the }{\\b site}}} now",
       "L|[]see [u c=#0000ff a=http://example.com/a b]the [b a=http://example.com/a b]site[] now\n"},
      {"link to a bookmark", "{\\field{\\*\\fldinst HYPERLINK \\\\l \"top\"}{\\fldrslt up}}",
       "L|[a=#top]up\n"},
      {"merge field", "{\\field{\\*\\fldinst MERGEFIELD CompName \\\\* MERGEFORMAT}"
                      "{\\fldrslt\\b CompName}}",
       "L|[b m=CompName]CompName\n"},
      {"other fields show their result", "{\\field{\\*\\fldinst PAGE}{\\fldrslt 3}}",
       "L|[]3\n"},
      {"2x3 table",
       "before\\par\\trowd\\cellx3000\\cellx6000\\cellx9000\\pard\\intbl a\\cell "
       "\\qc b\\cell c\\par c2\\cell\\row\\trowd\\cellx3000\\cellx6000\\cellx9000"
       "\\pard\\intbl d\\cell {\\b e}\\cell f\\cell\\row\\pard after",
       "L|[]before\nL|\ntable 2x3\ncell 0,0:L|[]a\ncell 0,1:C|[]b\ncell 0,2:C|[]c\n"
       "cell 0,2:C|[]c2\ncell 1,0:L|[]d\ncell 1,1:L|[b]e\ncell 1,2:L|[]f\nL|[]after\n"},
  };
  for (const TRoundTripCase& testCase : cases) {
    SCOPED_TRACE(testCase.Name);
    QTextDocument document;
    LoadRichText(document, RtfDocument(testCase.Body));
    EXPECT_EQ(DescribeDocument(document), testCase.Expected);
    const std::string written = SaveRichText(document);
    // The output must be 7-bit, so a character such as U+20AC has to be written as an escape.
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and pass.
    for (const char byte : written) ASSERT_LT(static_cast<unsigned char>(byte), 0x80) << written;
    EXPECT_EQ(Read(written), testCase.Expected) << written;
  }
}

TEST_F(RtfRoundTripTest, DefaultFontComesFromTheFontTable) {
  QTextDocument document;
  LoadRichText(document, RtfDocument("\\f1 x"));
  EXPECT_EQ(document.defaultFont().family(), "Arial");
  LoadRichText(document, "{\\rtf1\\deff1{\\fonttbl{\\f0 Arial;}{\\f1 Courier New;}}x}");
  EXPECT_EQ(document.defaultFont().family(), "Courier New");
  // The run has no font name because Courier New is now the default, and the second load replaced
  // the first x.
  EXPECT_EQ(DescribeDocument(document), "L|[]x\n");
}

TEST_F(RtfRoundTripTest, ADocumentIsReadInOneEdit) {
  // An editor lays its document out again after every edit.
  QTextDocument document;
  // Gives the document earlier content, so that the counted load has something to replace.
  LoadRichText(document, RtfDocument("x\\par"));
  int changes = 0;
  QObject::connect(&document, &QTextDocument::contentsChange, [&changes] { ++changes; });
  LoadRichText(document, RtfDocument("{\\b one}\\par two\\par"
                                     "\\trowd\\cellx1\\cellx2\\intbl a\\cell b\\cell\\row three"));
  EXPECT_EQ(changes, 1);
  // One undo takes all of it back.
  document.undo();
  // The undo ends at an empty document, not at the earlier x.
  EXPECT_TRUE(document.toPlainText().isEmpty());
}

TEST_F(RtfRoundTripTest, WhatIsNotRichTextIsPlainWindows1252) {
  // The sv suffix keeps the text after \0, where a plain C string would end. \r\n, \n and \r each
  // end one paragraph; the tab stays, while \0 and \x1b are dropped.
  EXPECT_EQ(Read("first\r\nsecond {\\rtf1 not rich}\n\xb1\rx\ty\0z\x1b"sv),
            "L|[]first\nL|[]second {\\rtf1 not rich}\nL|[]\u00b1\nL|[]x\tyz\n");
  EXPECT_EQ(Read(" {\\rtf1 leading blank}"), "L|[] {\\rtf1 leading blank}\n");
  EXPECT_EQ(Read(""), "L|\n");
}

TEST_F(RtfRoundTripTest, DestinationsThePageDoesNotShowAreSkipped) {
  // \bin6 covers the six raw bytes }{}\{x, so the brace after them closes the picture group. Read
  // as markup, those bytes would upset the group nesting.
  EXPECT_EQ(Read(RtfDocument(
                "{\\*\\generator Writer 1.0;}{\\info{\\title Title}{\\author Me}}"
                "{\\stylesheet{\\s0 Normal;}}{\\header page head}"
                "{\\*\\unknownthing {nested} text}"
                "{\\pict\\pngblip\\bin6 }{}\\{x}a{\\*\\bkmkstart m}b")),
            "L|[]ab\n");
  // "\u" inside a skipped group, and fallback characters that are a byte
  // escape or a control word, are passed over as whole characters.
  EXPECT_EQ(Read(RtfDocument("\\uc1\\u8364\\'80 \\u8364\\tab x")), "L|[]\u20ac \u20acx\n");
}

TEST_F(RtfRoundTripTest, DamagedInputEndsGracefully) {
  const struct {
    const char* Name;
    std::string Stored;
    std::string Expected;
  } cases[] = {
      {"group left open", "{\\rtf1 {\\b bold", "L|[b]bold\n"},
      {"text after the last group", "{\\rtf1 a}b{c}", "L|[]a\n"},
      {"backslash at the end", "{\\rtf1 a\\", "L|[]a\n"},
      {"half a byte escape", "{\\rtf1 a\\'4", "L|[]a\n"},
      {"bad byte escape", "{\\rtf1 a\\'zzb}", "L|[]azzb\n"},
      {"binary longer than the input", "{\\rtf1 a{\\bin999999 xyz}}", "L|[]a\n"},
      {"huge parameters", "{\\rtf1\\fs99999999999999\\uc-5\\u99999999 a\\cf-7 b}",
       "L|[fs=1638]ab\n"},
      {"cell outside a row definition", "{\\rtf1 a\\cell b\\row c\\par d}",
       "L|\ntable 1x2\ncell 0,0:L|[]a\ncell 0,1:L|[]b\nL|[]c\nL|[]d\n"},
      {"paragraphs of a defined row without \\intbl",
       "{\\rtf1\\trowd\\cellx1\\cellx2 {\\b a}\\cell b\\cell\\row c}",
       "L|\ntable 1x2\ncell 0,0:L|[b]a\ncell 0,1:L|[]b\nL|[]c\n"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.Name);
    EXPECT_EQ(Read(testCase.Stored), testCase.Expected);
  }
}

TEST_F(RtfRoundTripTest, NestingIsLimited) {
  const auto nested = [](int depth) {
    // The \rtf1 group counts as level 1, so depth 3 gives {\rtf1 a{{b}}}. Depth must be at least
    // 1, or the cast would wrap to a huge length.
    return "{\\rtf1 a" + std::string(static_cast<std::size_t>(depth - 1), '{') + "b" +
           std::string(static_cast<std::size_t>(depth), '}');
  };
  EXPECT_EQ(Read(nested(kMaxRtfGroupDepth)), "L|[]ab\n");
  QTextDocument document;
  EXPECT_THROW(LoadRichText(document, nested(kMaxRtfGroupDepth + 1)), ERichTextError);
  EXPECT_EQ(document.toPlainText(), "a");  // what came before the limit stays
}

}  // namespace
}  // namespace kestrova::test
