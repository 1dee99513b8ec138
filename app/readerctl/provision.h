// One reader's turn: the configuration delivered to it, or, in a dry run, to a
// simulated twin of it, whose reports say what the reader would get. The reader is
// opened once, at its configuration interface; its result carries the access and
// report lengths that opening found.
#pragma once

#include "app/readerctl/readerctl.h"
#include "app/readerctl/results.h"

namespace readerctl {

ReaderResult Provision(const Reader& reader, const ReaderConfig& config, bool dryRun, Host& host);

}  // namespace readerctl
