# 32-bit x86 programs on a 64-bit x86 Linux host, with Debian's g++-multilib.
# Floating-point arithmetic stays on the x87 unit, in its extended precision,
# as a 32-bit x86 processor computes: no SSE. C is for GoogleTest's project,
# when it is built from source.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32 -mfpmath=387")
set(CMAKE_CXX_FLAGS_INIT "-m32 -mfpmath=387")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
