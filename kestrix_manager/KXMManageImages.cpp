/*
 * Hands out the Manage page's built-in pictures as the XPM string arrays compiled in from the
 * matching .xpm files, one accessor per picture, so no image file is read at run time.
 */
#include "kestrix_manager/KXMManageImages.h"

#include "kestrix_manager/images/browse_folder.xpm"
#include "kestrix_manager/images/delete_files.xpm"
#include "kestrix_manager/images/list_file.xpm"
#include "kestrix_manager/images/list_map.xpm"
#include "kestrix_manager/images/list_map_pack.xpm"
#include "kestrix_manager/images/list_not_connected.xpm"
#include "kestrix_manager/images/manage_page.xpm"
#include "kestrix_manager/images/refresh_maps.xpm"
#include "kestrix_manager/images/save_files.xpm"
#include "kestrix_manager/images/send_files.xpm"
#include "kestrix_manager/images/startup_screen.xpm"
#include "kestrix_manager/images/unpack_pack.xpm"

// Each returns a pointer to a static array that lasts for the whole program, so callers may keep
// it and build images from it whenever needed.
const char* const* ManagePageImage() { return manage_page_xpm; }
const char* const* SaveFilesImage() { return save_files_xpm; }
const char* const* DeleteFilesImage() { return delete_files_xpm; }
const char* const* SendFilesImage() { return send_files_xpm; }
const char* const* StartupScreenImage() { return startup_screen_xpm; }
const char* const* BrowseFolderImage() { return browse_folder_xpm; }
const char* const* RefreshMapsImage() { return refresh_maps_xpm; }
const char* const* UnpackPackImage() { return unpack_pack_xpm; }
const char* const* ListFileImage() { return list_file_xpm; }
const char* const* ListMapImage() { return list_map_xpm; }
const char* const* ListMapPackImage() { return list_map_pack_xpm; }
const char* const* ListNotConnectedImage() { return list_not_connected_xpm; }
