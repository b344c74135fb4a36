// An FTP server's LIST answer is any bytes it likes. Read in pieces of any
// size, every answer must end in names or a bound's error without a crash,
// the names must be the same whatever the pieces, and never more names
// than the bound allows.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "remote/ftp_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tarnwick::remote::FtpListing;
  using tarnwick::remote::ParseFtpListLine;
  if (size == 0) return 0;
  constexpr int64_t kEntries = 50;
  constexpr int64_t kBytes = 4096;
  const size_t piece = 1 + data[0] % 17;
  const std::string_view answer(reinterpret_cast<const char*>(data) + 1, size - 1);

  FtpListing whole("*.log", kEntries, kBytes);
  FtpListing pieces("*.log", kEntries, kBytes);
  const bool wholeOk = whole.Add(answer).has_value();
  bool piecesOk = true;
  for (size_t at = 0; at < answer.size() && piecesOk; at += piece)
    piecesOk = pieces.Add(answer.substr(at, piece)).has_value();
  if (wholeOk != piecesOk) std::abort();
  if (!wholeOk) return 0;
  auto a = whole.Finish();
  auto b = pieces.Finish();
  if (a.has_value() != b.has_value()) std::abort();
  if (a && (*a != *b || static_cast<int64_t>(a->size()) > kEntries)) std::abort();
  (void)ParseFtpListLine(answer);
  return 0;
}
