#include "platform/xml/xml_parser.h"

#include <libxml/parser.h>

#include <mutex>

namespace platform {

void ensureXmlParser() {
    // One flag for every reader: libxml2's own set-up must not run on two threads at once.
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });
}

}  // namespace platform
