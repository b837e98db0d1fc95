// The replacement of the destination through a temporary file.
//
// The new JPEG is built in "<destination>.XXXXXX" beside the destination and
// then copied over it, so the destination keeps its directory entry (hard
// links, owner and mode stay as they were) and a failure while building never
// touches it. The exit handler removes the temporary file until it is
// complete; after that it is kept, because if rewriting the destination fails
// it is the only full copy of the result.
#include "guarded_io.h"

#include "fatal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace shotmeta {

char *temp_name = nullptr;

char *start_temp_output(const char *destination) {
    const std::size_t length = std::strlen(destination);
    auto *name_template = static_cast<char *>(malloc_or_exit(length + 8));
    static_cast<void>(std::snprintf(name_template, length + 8, "%s.XXXXXX", destination));
    open_temp_output(name_template);
    return name_template;
}

void replace_destination(const char *destination, char *name_template) {
    close_input();  // the old destination
    close_output(); // the complete temporary file
    temp_name = nullptr;
    open_output(destination);
    open_input(name_template);
    copy_to_end();
    close_input();
    close_output();
    // A file left behind here is harmless and holds the same result.
    static_cast<void>(std::remove(name_template));
}

} // namespace shotmeta
