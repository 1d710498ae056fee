# Flags every target of the project shares.
add_library(quelin_common INTERFACE)
target_compile_features(quelin_common INTERFACE cxx_std_20)
target_compile_options(quelin_common INTERFACE -Wall -Wextra -pedantic -Werror)
target_compile_definitions(quelin_common INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_URL_CAST_FROM_STRING QT_USE_QSTRINGBUILDER QT_NO_KEYWORDS)

if(QUELIN_ASAN AND QUELIN_TSAN)
  message(FATAL_ERROR "QUELIN_ASAN and QUELIN_TSAN cannot be combined")
endif()
if(QUELIN_ASAN)
  target_compile_options(quelin_common INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                 -fno-sanitize-recover=undefined)
  target_link_options(quelin_common INTERFACE -fsanitize=address,undefined)
endif()
if(QUELIN_TSAN)
  target_compile_options(quelin_common INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(quelin_common INTERFACE -fsanitize=thread)
endif()
