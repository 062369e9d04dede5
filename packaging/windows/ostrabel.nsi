; The Windows installer of Ostrabel: pOstrabel.exe, ostrabel.exe and
; Ostrabel.dll in one program folder, the header and the import library for
; C callers beside them, a Start-menu folder and an uninstaller.
;
;   makensis -DVERSION=1.0.0.1 -DSTAGE=<folder with the files> -DOUTFILE=<installer.exe> ostrabel.nsi
;
; Silent: installer.exe /S [/D=C:\Folder]   uninstall.exe /S

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef STAGE
  !error "STAGE is not defined"
!endif
!ifndef OUTFILE
  !error "OUTFILE is not defined"
!endif

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!define PRODUCT "Ostrabel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Ostrabel"
!define MENU_FOLDER "$SMPROGRAMS\Ostrabel"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Ostrabel"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright 2026 The Ostrabel developers"

!include "MUI2.nsh"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\pOstrabel.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The program's own texts are Chinese; the installer speaks Chinese on a
; Chinese system and English elsewhere.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

Function .onInit
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section "Ostrabel"
  SetOutPath "$INSTDIR"
  File "${STAGE}\pOstrabel.exe"
  File "${STAGE}\ostrabel.exe"
  File "${STAGE}\Ostrabel.dll"
  SetOutPath "$INSTDIR\include\ostrabel"
  File "${STAGE}\include\ostrabel\ostrabel.h"
  SetOutPath "$INSTDIR\lib"
  File "${STAGE}\lib\libOstrabel.dll.a"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "${MENU_FOLDER}"
  CreateShortcut "${MENU_FOLDER}\pOstrabel.lnk" "$INSTDIR\pOstrabel.exe"
  CreateShortcut "${MENU_FOLDER}\Uninstall Ostrabel.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The Ostrabel developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\pOstrabel.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes what the installer put there, file by file, and the folders only
; when they are empty, so that nothing the user added is lost.
Section "Uninstall"
  Delete "$INSTDIR\pOstrabel.exe"
  Delete "$INSTDIR\ostrabel.exe"
  Delete "$INSTDIR\Ostrabel.dll"
  Delete "$INSTDIR\include\ostrabel\ostrabel.h"
  RMDir "$INSTDIR\include\ostrabel"
  RMDir "$INSTDIR\include"
  Delete "$INSTDIR\lib\libOstrabel.dll.a"
  RMDir "$INSTDIR\lib"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  Delete "${MENU_FOLDER}\pOstrabel.lnk"
  Delete "${MENU_FOLDER}\Uninstall Ostrabel.lnk"
  RMDir "${MENU_FOLDER}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
