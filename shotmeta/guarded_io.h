// Guarded file access of shotmeta.
//
// Every file operation of the program goes through these functions. There is
// one input slot and one output slot (a stdio stream plus the name messages
// show); they are reused in turn for the source, the destination and the
// temporary file. A failure of any call that matters ends the program through
// fatal()/fatal_sys() with a message that names the file exactly as it was
// given on the command line.
//
// Also here: the byte-order codec for 16- and 32-bit TIFF and JPEG fields and
// the chunked copy between the slots. Bulk data always moves through one
// static 16384-byte buffer; no file is read into memory whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace shotmeta {

// Byte-order codes, as the two bytes stand at the start of a TIFF header.
// JPEG structures are always big-endian (BYTE_ORDER_MM).
inline constexpr std::uint32_t BYTE_ORDER_MM = 0x4D4D; // "MM", most significant byte first
inline constexpr std::uint32_t BYTE_ORDER_II = 0x4949; // "II", least significant byte first

// The byte order of the TIFF data being handled: set from the source's TIFF
// header (NEF/TIFF mode) or from the source's EXIF segment (JPEG mode). Every
// TIFF field is read and written in it. 0 until set.
extern std::uint32_t byte_order;

// Codec on memory; no checks. Any order other than BYTE_ORDER_II is taken as
// big-endian. 16-bit values come back in a 32-bit unsigned integer; put_u16
// stores the low 16 bits of value.
std::uint32_t get_u16(std::uint32_t order, const unsigned char *p);
std::uint32_t get_u32(std::uint32_t order, const unsigned char *p);
void put_u16(std::uint32_t order, unsigned char *p, std::uint32_t value);
void put_u32(std::uint32_t order, unsigned char *p, std::uint32_t value);

// malloc(n), or fatal "Could not allocate %lu bytes of memory". Never freed:
// the process ends soon after one run.
void *malloc_or_exit(std::size_t n);

// ---- Input slot ---------------------------------------------------------
extern std::FILE *in_file;
extern const char *in_name;

void open_input(const char *name); // fopen "rb"
// The destination as input: opened without waiting for a writer, should it
// be a FIFO, and refused with "File '%s' is not a JPEG" unless it is a
// regular file (a directory is let through: its first read fails, naming
// the system's reason).
void open_destination_input(const char *name);
void close_input();
// Reads exactly n bytes; a short read ends the program with the end-of-file
// message (two lines) or, for any other cause, the system's error text.
void read_exact(void *buffer, std::size_t n);
// whence is SEEK_SET or SEEK_CUR. Seeking past the end is not an error by
// itself; the next read then fails with the end-of-file message. A SEEK_SET
// offset counts from input_origin.
void seek_input(long offset, int whence);

// A TIFF structure that lies inside a container (the EXIF of a HEIF file,
// a PNG chunk, a raw file's embedded JPEG) is read in place: its offsets
// count from its own header, input_origin, and the TIFF reader takes
// input_window_length as the length of its source, so that no value is
// read from beyond it. Both are 0 (the whole file, offsets from its start)
// unless a container reader sets them.
extern long input_origin;
extern std::uint64_t input_window_length;
void set_input_window(long origin, std::uint64_t length);
void clear_input_window();
std::uint32_t read_u8();
std::uint32_t read_u16(std::uint32_t order);
std::uint32_t read_u32(std::uint32_t order);

// ---- Output slot --------------------------------------------------------
extern std::FILE *out_file;
extern const char *out_name;

void open_output(const char *name); // fopen "wb": truncates
// Opens an existing file for writing from its start without cutting it
// first ("r+b"; same message as open_output). Overwriting blocks the file
// already has is much cheaper than freeing and allocating them again;
// cut_output_here then drops whatever of the old content lies beyond the
// current position. Like open_destination_input it does not wait on a FIFO
// and refuses anything but a regular file.
void open_output_in_place(const char *name);
// Makes the file system set aside room for the output's first `length`
// bytes, so that writing them cannot run out of space halfway. Changes
// neither the file's length nor its content. Where the file system cannot
// reserve (no fallocate), nothing happens; a refusal (no space, quota,
// length limit) ends the program with the write message.
void reserve_output(std::uint64_t length);
void cut_output_here();
// name_template ends in "XXXXXX", replaced in place by mkstemp.
void open_temp_output(char *name_template);
void close_output();
void write_exact(const void *buffer, std::size_t n);
// whence is SEEK_SET or SEEK_END.
void seek_output(long offset, int whence);
long tell_output(); // unchecked ftell
void write_u8(std::uint32_t value);
void write_u16(std::uint32_t order, std::uint32_t value);
void write_u32(std::uint32_t order, std::uint32_t value);

// ---- Copying from the input slot to the output slot ---------------------
inline constexpr std::size_t COPY_CHUNK = 16384;

// Copies exactly n bytes in chunks; a short input ends the program with the
// end-of-file message.
void copy_bytes(std::size_t n);
// Copies everything up to the end of the input.
void copy_to_end();

// ---- Temporary output ---------------------------------------------------
// Name of the temporary file while it must be deleted if the program ends
// (the exit handler removes it); null otherwise.
extern char *temp_name;

// Name of the complete temporary file while the destination is rewritten
// from it; null otherwise. Should the rewrite fail, the exit handler names
// this file as the one that holds the result.
extern const char *complete_result_name;

// Creates "<destination>.XXXXXX" beside the destination as the output slot
// and registers it for removal at exit. Returns the template (now the name).
char *start_temp_output(const char *destination);
// Called with the destination still open as input and the temporary file as
// output, both complete: closes both, then copies the temporary file over the
// destination (same directory entry, so links and ownership stay) and
// removes it. From the moment the temporary file is complete it is no longer
// removed at exit, so an error while the destination is rewritten leaves the
// full result behind, and the exit handler names it. Room for the result is
// reserved before the first byte of the destination is overwritten, so a
// full disk leaves the destination as it was; the termination signals are
// held meanwhile, so that they cannot leave it half rewritten either.
void replace_destination(const char *destination, char *name_template);

} // namespace shotmeta
