#pragma once

namespace platform {

// Sets up libxml2's global parser state once per process, from whichever thread parses first;
// every reader of XML or HTML calls it before its first parse. Kept off the start-up path: the
// set-up loads the parser's code and its character-set tables, which a process that never parses
// does not need.
void ensureXmlParser();

}  // namespace platform
