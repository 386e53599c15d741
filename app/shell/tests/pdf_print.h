// Printing to a PDF file in place of the printer, and reading the file's
// text back: the print dialog, opened through the modal hook, is answered
// with a PDF printer writing to a file.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <QDialog>
#include <QPrintDialog>
#include <QPrinter>

namespace kestrova::shell_test {

// Answers a print dialog by sending its output to Pdf; any other dialog is
// cancelled.
inline int AnswerPrintDialogToPdf(QDialog& dialog, const std::string& Pdf) {
  auto* printDialog = qobject_cast<QPrintDialog*>(&dialog);
  if (printDialog == nullptr) return int(QDialog::Rejected);
  printDialog->printer()->setOutputFormat(QPrinter::PdfFormat);
  printDialog->printer()->setOutputFileName(QString::fromStdString(Pdf));
  return int(QDialog::Accepted);
}

// The text of Pdf in its layout, through pdftotext.
inline std::string PdfText(const std::string& Pdf) {
  const std::string command = "pdftotext -layout '" + Pdf + "' -";
  FILE* reader = popen(command.c_str(), "r");
  if (reader == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return "";
  }
  std::string text;
  char buffer[4096];
  for (size_t read; (read = fread(buffer, 1, sizeof buffer, reader)) > 0;) text.append(buffer, read);
  EXPECT_EQ(pclose(reader), 0) << "pdftotext (poppler-utils, scripts/setup.sh) must be installed";
  return text;
}

}  // namespace kestrova::shell_test
