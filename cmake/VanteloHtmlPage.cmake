# One document as a stand-alone HTML page, for the Windows installer:
#   cmake -DINPUT=file.md|file.1 -DOUTPUT=file.html -DMARKDOWN=markdown_py -DMANDOC=mandoc -P VanteloHtmlPage.cmake
# Markdown goes through Python-Markdown, a man page through mandoc.  Links
# between the documents name their .md files; the pages all lie in one
# folder, so a link to a document becomes one to its page there.
get_filename_component(name ${INPUT} NAME)
if(INPUT MATCHES "\\.md$")
  execute_process(COMMAND ${MARKDOWN} -e utf-8 -x markdown.extensions.tables -x markdown.extensions.fenced_code
                          -x markdown.extensions.toc ${INPUT}
                  OUTPUT_VARIABLE body RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${INPUT}: ${err}")
  endif()
  string(REGEX REPLACE "href=\"(\\.\\./)?(docs/)?(man/)?" "href=\"" body "${body}")
  string(REGEX REPLACE "href=\"([A-Za-z0-9_.-]+)\\.md" "href=\"\\1.html" body "${body}")
  string(REGEX REPLACE "href=\"([A-Za-z0-9_-]+\\.[1-9])([#\"])" "href=\"\\1.html\\2" body "${body}")
  string(REGEX MATCH "<h1[^>]*>([^<]*)</h1>" heading "${body}")
  set(title "${CMAKE_MATCH_1}")
  if(title STREQUAL "")
    set(title "${name}")
  endif()
  file(WRITE ${OUTPUT} "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>${title}</title>\n"
       "<style>body{font-family:sans-serif;max-width:60em;margin:auto;padding:1em;line-height:1.4}"
       "code,pre{background:#f4f4f4}pre{padding:.5em;overflow:auto}table{border-collapse:collapse}"
       "td,th{border:1px solid #ccc;padding:.2em .4em}</style>\n</head>\n<body>\n${body}\n</body>\n</html>\n")
else()
  execute_process(COMMAND ${MANDOC} -Thtml ${INPUT} OUTPUT_VARIABLE page RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${INPUT}: ${err}")
  endif()
  file(WRITE ${OUTPUT} "${page}")
endif()
