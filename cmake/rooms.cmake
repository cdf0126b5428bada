# The layout of docs/architecture.md as rooms the build checks (cmake/room_checks.cmake says how). Each room may
# include the headers of, and call, only itself and the rooms it uses, directly or through them:
#
#   room          uses                                what it is
#   host/win      -                                   kernel, shell and C run-time services
#   host/pixels   -                                   the pixel formats
#   host/qalog    -                                   CommonLogger over log4cplus
#   host/fonts    host/win                            the font engine: fontconfig, FreeType, HarfBuzz
#   host/colour   -                                   colour profiles and conversions (Little CMS)
#   host/codecs   host/win, host/pixels, host/colour  image file decoding and encoding
#   host/gdi      host/fonts                          logical fonts, device contexts
#   host/mlang    host/gdi                            the font-linking service
#   host/gdiplus  host/gdi, host/codecs               the flat drawing interface
#   host/bitmap   host/win, host/pixels               the BitmapBuffer library
#   include       every host/ room                    the module's shared headers
#   draw          include                             the text and image drawers
#   render        draw                                the banded render and its spool
#   plugin        render                              registration and the Watermark call
#   engine/base   -                                   outputs, temporaries, numbers, sizes, inputs
#   engine/images engine/base, host/bitmap, codecs,    page files, decoded rows, colour, the mark image
#                 colour, gdiplus, pixels, win
#   engine/options engine/images, include, host/fonts,  the command's options, marks, templates, fonts
#                 gdi                                 (include: the limits it shares with the module)
#   engine/script engine/options, include, bitmap,     the Lua state, LBitmap, plug-in loader, the
#                 qalog                                page watermarker (the module through Lua)
#   engine/pdf    engine/options, host/fonts           PDF documents: qpdf, the marks as PDF text and images
#   engine/page   engine/script, engine/pdf            one page job and its strategies, stage threads
#   engine/batch  engine/page                          batches: runner, selection, report, progress
#   engine/cli    engine/batch, host/fonts, qalog      main, the program and its thin commands
#   engine/embed  engine/page                         pages drawn in memory for the bindings
#   bindings/lua  engine/embed, plugin                 require "qel" and the image service's functions
#   bindings/python engine/cli, engine/embed           import qel
#
# So fonts and codecs are the floor that gdi, gdiplus and mlang stand on, nothing in host/ knows the
# module, the module goes plugin -> render -> draw -> include -> host, and the engine reaches the
# module only through its published headers and the Lua function it registers; inside the engine
# the wings go cli -> batch -> page -> script -> options -> images -> base. Folders outside the
# rooms (tests/, bench/, fuzz/) may use any room; a room may include nothing of theirs.
include(${CMAKE_CURRENT_LIST_DIR}/room_checks.cmake)

qel_room(host/win)
qel_room(host/pixels)
qel_room(host/qalog)
qel_room(host/fonts USES host/win)
qel_room(host/colour)
qel_room(host/codecs USES host/win host/pixels host/colour)
qel_room(host/gdi USES host/fonts)
qel_room(host/mlang USES host/gdi)
qel_room(host/gdiplus USES host/gdi host/codecs)
qel_room(host/bitmap USES host/win host/pixels)
set(QEL_HOST_ROOMS host/win host/pixels host/qalog host/colour host/fonts host/codecs host/gdi host/mlang
                   host/gdiplus host/bitmap)
qel_room(include USES ${QEL_HOST_ROOMS})
qel_room(draw USES include)
qel_room(render USES draw)
qel_room(plugin USES render)
qel_room(engine/base)
qel_room(engine/images USES engine/base host/bitmap host/codecs host/colour host/gdiplus host/pixels host/win)
qel_room(engine/options USES engine/images include host/fonts host/gdi)
qel_room(engine/pdf USES engine/options host/fonts)
qel_room(engine/script USES engine/options include host/qalog)
qel_room(engine/page USES engine/script engine/pdf)
qel_room(engine/batch USES engine/page)
qel_room(engine/cli USES engine/batch)
qel_room(engine/embed USES engine/page)
qel_room(bindings/lua USES engine/embed plugin)
qel_room(bindings/python USES engine/cli engine/embed)
