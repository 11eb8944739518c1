cmake_minimum_required(VERSION 3.25)
# Fails when a firmware archive refers to a host service it must not use.
#   -DNM=<nm> -DARCHIVES=<archive;...>

# Symbols firmware code may not call. The C library's allocation and stdio names must have been bound to
# the firmware's own (see the firmware symbol list); the rest have no place on the chip at all.
set(forbidden
    # allocation outside the firmware heap (operator new/delete, the C library's allocator)
    _Znwm _Znam _ZnwmRKSt9nothrow_t _ZnamRKSt9nothrow_t _ZnwmSt11align_val_t _ZdlPv _ZdaPv _ZdlPvm _ZdaPvm
    _ZdlPvSt11align_val_t malloc free calloc realloc strdup strndup aligned_alloc posix_memalign memalign valloc
    # output and input past the thread's own streams
    printf vprintf fprintf vfprintf sprintf vsprintf snprintf vsnprintf puts fputs putchar putc fputc fwrite
    fflush getchar getc fgetc fgets fread fopen fclose perror
    # exit paths and static destructors (they would run on the host at process exit)
    abort exit _exit atexit __cxa_atexit __assert_fail
    # threads, time and files of the host
    pthread_create pthread_mutex_lock sleep usleep nanosleep clock_gettime gettimeofday time open read write close mmap)

set(failures "")
foreach(archive ${ARCHIVES})
    execute_process(COMMAND ${NM} -u ${archive} OUTPUT_VARIABLE undefined RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${NM} failed on ${archive}")
    endif()
    string(REGEX MATCHALL "U [^\n]+" references "${undefined}")
    foreach(reference ${references})
        string(SUBSTRING "${reference}" 2 -1 symbol)
        if(symbol IN_LIST forbidden)
            string(APPEND failures "  ${archive}: ${symbol}\n")
        endif()
    endforeach()
endforeach()

if(failures)
    message(FATAL_ERROR "Firmware calls host services:\n${failures}")
endif()
message(STATUS "No host services called from ${ARCHIVES}")
