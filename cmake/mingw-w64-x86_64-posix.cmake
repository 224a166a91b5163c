# The x86-64 cross build with mingw-w64's POSIX thread model, whose C++
# library has std::mutex and std::thread: for the Windows test programs that
# need them (GoogleTest), never for what ships.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
