# tidora_page_folder(<page_dir> <files> <placeholder> <placeholder_dir> <out_dir> <out_files>)
# The page folder to embed: <page_dir> when the page's build has written
# <files> into it. Without them the executable would show no page, so that is
# an error unless <placeholder> is true: then a placeholder page of its own,
# written into <placeholder_dir>.
function(tidora_page_folder page_dir files placeholder placeholder_dir out_dir out_files)
  if(files)
    set(${out_dir} ${page_dir} PARENT_SCOPE)
    set(${out_files} ${files} PARENT_SCOPE)
    return()
  endif()
  if(NOT placeholder)
    message(FATAL_ERROR "${page_dir} holds no files: build the page first (`npm run build` in ui/, or tools/build), "
                        "or configure with -DTIDORA_PLACEHOLDER_PAGE=ON to embed a placeholder page")
  endif()
  message(WARNING "${page_dir} holds no files: embedding a placeholder page (TIDORA_PLACEHOLDER_PAGE is on)")
  file(CONFIGURE OUTPUT ${placeholder_dir}/index.html CONTENT [[
<!doctype html>
<html lang="zh-CN">
  <head>
    <meta charset="UTF-8" />
    <title>Tidora</title>
  </head>
  <body>
    <div id="root">页面尚未构建</div>
  </body>
</html>
]])
  set(${out_dir} ${placeholder_dir} PARENT_SCOPE)
  set(${out_files} ${placeholder_dir}/index.html PARENT_SCOPE)
endfunction()
