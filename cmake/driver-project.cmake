# Installed as share/doc/quorvane/examples/CMakeLists.txt: builds the example
# driver against the installed package.
#   cmake -S <prefix>/share/doc/quorvane/examples -B build -DCMAKE_PREFIX_PATH=<prefix>
cmake_minimum_required(VERSION 3.25)
project(quorvane_driver LANGUAGES CXX)
find_package(quorvane REQUIRED)
add_executable(quorvane_driver driver.cpp)
target_link_libraries(quorvane_driver PRIVATE quorvane::core)
