# bench/onboarded_memory.sh: resident memory of corvane once its first start's onboarding, intro
# video included, has been gone through. The program lies beside corvane, where the media plugin is.
if(TARGET corvane)
  add_executable(corvane-onboarded ${CMAKE_CURRENT_SOURCE_DIR}/onboarded_memory/corvane_onboarded.cpp)
  target_include_directories(corvane-onboarded PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(corvane-onboarded PRIVATE corvane-app)
  set_target_properties(corvane-onboarded PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/app)
  add_dependencies(corvane-onboarded corvane-intro-video)
endif()
