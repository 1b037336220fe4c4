#pragma once
// The Manage page's built-in pictures (XPM sources). The page tool and the buttons are
// 24 by 24 (the browse button 16 by 16) on magenta, "#FF00FF"; the list images are
// 16 by 16 on white.

const char* const* ManagePageImage();
const char* const* SaveFilesImage();
const char* const* DeleteFilesImage();
const char* const* SendFilesImage();
const char* const* StartupScreenImage();
const char* const* BrowseFolderImage();
const char* const* RefreshMapsImage();
const char* const* UnpackPackImage();
const char* const* ListFileImage();
const char* const* ListMapImage();
const char* const* ListMapPackImage();
const char* const* ListNotConnectedImage();
