// Text for people on the standard streams. Where a stream is a Windows
// console, the text goes through the console's wide-character interface
// (WriteConsoleW), so that "Téléchargements" and "…" show as written
// whatever the console's code page; a pipe, a file or a POSIX terminal gets
// the UTF-8 bytes as they are. Every line the program writes for the user
// (command output, failures, the progress line, the log's lines) goes
// through here, so that no caller has to know where its stream leads.
//
// Thread safety: any thread; a call writes its text in one piece to the
// stream's destination, but calls from several threads are not ordered.
#pragma once

#include <cstdio>
#include <string_view>

namespace ombrel::util {

// Writes the UTF-8 text to the stream and flushes it (anything the stream
// held back is written first). Write errors are ignored: there is nowhere
// better to report them. Does nothing for a null stream.
void WriteText(std::FILE* stream, std::string_view utf8);

}  // namespace ombrel::util
