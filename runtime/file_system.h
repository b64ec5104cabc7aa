// Set-up and shut-down of the file access stack's lower half: the device file system
// with the memory file device "MFS" and the host file driver "HOSTFS" (the default
// device). The tools call SetupFileSystem once, before anything opens a file.
#pragma once

// Null root: names reach the host driver unchanged. A second call posts
// "E2006041201 : SetupFileSystem function has been called twice." and does nothing.
void SetupFileSystem(const char* root_path);
// Closes every open handle and stops the host driver. Without a set-up it posts
// "E2006041202 : ShutdownFileSystem function has been called before Setup function.".
void ShutdownFileSystem();
