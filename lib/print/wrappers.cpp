// The C library's formatted output and character I/O for the whole firmware: output goes to the calling
// thread's standard output, input comes from its standard input.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "orvo/core/base.h"
#include "orvo/core/thread.h"
#include "print/print.h"

namespace {

// `size` is the capacity including the terminator; `length` counts every character produced,
// including dropped ones.
struct Buffer {
    char* data;
    size_t size;
    size_t length;
};

void to_buffer(char c, void* context) {
    auto* buffer = static_cast<Buffer*>(context);
    // A character is stored only while room for the terminator remains: a size of 4 keeps three
    // characters.
    if (buffer->length + 1 < buffer->size) buffer->data[buffer->length] = c;
    buffer->length++;
}

// Only stdin can be read; any other stream returns -1, the usual EOF value.
int read_char(FILE* stream) {
    if (stream != stdin) return -1;
    char c = 0;
    // Blocks until the thread's standard input yields one byte.
    if (orvo_thread_stdin_read(&c, 1, OrvoWaitForever) != 1) return -1;
    return static_cast<unsigned char>(c);
}

int write_char(int c) {
    const char byte = static_cast<char>(c);
    orvo_thread_stdout_write(&byte, 1);
    return static_cast<unsigned char>(byte);
}

}  // namespace

extern "C" {

int printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = orvo_thread_stdout_vprintf(format, args);
    va_end(args);
    return length;
}

int vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    Buffer out = {buffer, size, 0};
    const int length = print_vformat(to_buffer, &out, format, args);
    // The terminator goes after the last stored character. The return value is the untruncated
    // length, so a result of at least `size` shows truncation. With size 0 nothing is written.
    if (size > 0) buffer[out.length < size ? out.length : size - 1] = '\0';
    return length;
}

int snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(buffer, size, format, args);
    va_end(args);
    return length;
}

int puts(const char* text) {
    const size_t length = strlen(text);
    orvo_thread_stdout_write(text, length);
    orvo_thread_stdout_write("\n", 1);
    // The count includes the added newline.
    return static_cast<int>(length + 1);
}

int putchar(int c) {
    return write_char(c);
}

// The stream is ignored: output always goes to the calling thread's standard output.
int putc(int c, FILE* stream) {
    (void)stream;
    return write_char(c);
}

// Only stdout is flushed; 0 is returned for any stream.
int fflush(FILE* stream) {
    if (stream == stdout) orvo_thread_stdout_flush();
    return 0;
}

int fgetc(FILE* stream) {
    return read_char(stream);
}

int getc(FILE* stream) {
    return read_char(stream);
}

int getchar(void) {
    return read_char(stdin);
}

}  // extern "C"
