# WebAssembly programs for WASI (Node's node:wasi, or the web package's own
# host in a page), with Debian's clang 14, wasi-libc, libc++ for wasm32 and
# lld: apt-get install clang-14 wasi-libc libc++-14-dev-wasm32
# libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32 lld-14. That C++ library
# is built without threads and without exceptions (the sources have a form
# for each: mesh/threads.h, common/allocation.h). C is for CMake's checks.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(MESH_WASI ON)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
# Debian puts the WASI headers and libraries under /usr/{include,lib}/wasm32-wasi.
set(CMAKE_SYSROOT /usr)
# Float-to-integer truncations and sign extensions as single instructions,
# which every engine of the last years has (Node 16, Chrome 75, Firefox 64,
# Safari 15), instead of the range checks and shifts that stand in for them.
set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions -mnontrapping-fptoint -msign-ext")
# A stack of a megabyte instead of wasm-ld's 64 KB: the native programs have
# eight, and the compressor's deepest calls stay far below one. No names in
# the programs, which would add a third to their size.
# The link command also gets the compile flags, -O3 among them, and clang 14
# then runs binaryen's wasm-opt on the program wherever one is on PATH: the
# programs' bytes would depend on the machine, and that wasm-opt refuses the
# sign-extension instructions it is not told of ("Fatal: error validating
# input"). The -O0 last on the link command keeps it out; the code is
# optimised when compiled and at link time (wasm-ld's own LTO level, which
# no -O on the command changes).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-z,stack-size=1048576 -Wl,--strip-all -O0")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
