kelvra_test(distill_tests SOURCES distill/similarity_test.cpp distill/candidates_test.cpp distill/prompt_test.cpp
  distill/engine_test.cpp
  LIBS distill knowledge headless adapter store mirror bus)
target_compile_definitions(distill_tests PRIVATE KELVRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
