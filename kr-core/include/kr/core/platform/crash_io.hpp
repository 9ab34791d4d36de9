#pragma once
#include <cstddef>
#include <cstdint>

// File and clock operations that are safe inside a signal handler: no
// allocation, no locks. Crash reporters use them after a fault.
namespace kr::core::platform::crash_io {

// Creates a new file (fails when it exists). Returns -1 on failure.
int create_new_file(const char* path);
// Opens a file for appending, creating it when missing. Returns -1 on failure.
int open_append_file(const char* path);
bool write_all(int file, const char* data, std::size_t size);
// Writes the calling thread's call stack, one frame per line.
void write_backtrace(int file);
void close_file(int file);

// Creates a folder and its missing parents; true when it exists afterwards.
bool make_folders(const char* path);
// Calls visit(name, context) for each entry of a folder except "." and "..".
// False when the folder cannot be listed.
bool list_folder(const char* path, void (*visit)(const char* name, void* context), void* context);
bool remove_file(const char* path);

struct UtcTime {
  std::int64_t seconds;  // since 1970-01-01T00:00:00Z
  std::int32_t nanos;
};
UtcTime now_utc();

// The local zone's offset from UTC at `unix_secs`, in seconds east, looked
// up in what prepare_local_offsets() worked out (the zone itself cannot be
// read after a fault); 0 before that ran. Past the years it covered, the
// last offset it found.
std::int32_t local_offset_at(std::int64_t unix_secs);
// Reads the local zone afresh and works out its offsets from now over the
// coming years, changes to the second. Call at start, before a fault can need them.
void prepare_local_offsets();

// Loads what the functions above need lazily (the unwinder), so that the
// first use after a fault does not allocate. Call once at start.
void prepare();

}  // namespace kr::core::platform::crash_io
