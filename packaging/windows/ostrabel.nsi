; The Windows installer of Ostrabel, one for 32-bit and 64-bit Windows.
;
; On 64-bit Windows it installs the x86-64 build into "Program Files\Ostrabel"
; and the 32-bit Ostrabel.dll with its import library into the folder x86\
; of it, for 32-bit callers; on 32-bit Windows the 32-bit build.  Either tree
; is what the zip of its architecture holds: pOstrabel.exe, ostrabel.exe and
; Ostrabel.dll at the top, include\ostrabel\ostrabel.h, lib\libOstrabel.dll.a
; and lib\cmake\Ostrabel\ for C and CMake callers.  Then a Start-menu folder,
; an uninstaller and its entry in "Apps and Features", and on request the
; program folder on the system's PATH.
;
;   makensis -DVERSION=1.0.0.1 -DSTAGE32=<32-bit tree> -DSTAGE64=<64-bit tree>
;            -DLISTS=<folder of the file lists> -DOUTFILE=<installer.exe> ostrabel.nsi
;
; scripts/package writes the file lists (tree32.nsh, tree64.nsh, x86.nsh,
; remove.nsh) from the two trees, so that the installer holds exactly what
; the zips hold.
;
; Silent:  installer.exe /S [/PATH] [/D=C:\Folder]    (/D last, unquoted)
;          uninstall.exe /S
; /PATH puts the program folder on PATH; without it, PATH stays as it was
; (but for an upgrade of an installation that was on PATH, which stays so).
;
; An earlier installation (its uninstall entry, in either registry view) is
; removed by its own uninstaller before anything is installed, so that a
; second installation into another folder leaves nothing of the first
; behind; without /D the new one goes where the earlier one was.

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef STAGE32
  !error "STAGE32 is not defined"
!endif
!ifndef STAGE64
  !error "STAGE64 is not defined"
!endif
!ifndef LISTS
  !error "LISTS is not defined"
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
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!define MENU_FOLDER "$SMPROGRAMS\Ostrabel"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
; Set in .onInit for the architecture, unless /D or an earlier installation
; names the folder.
InstallDir ""
VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright 2026 The Ostrabel developers"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "FileFunc.nsh"
!include "StrFunc.nsh"
!include "x64.nsh"
${StrStr}
${UnStrRep}
${UnStrStr}

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\pOstrabel.exe"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The program's own texts are Chinese; the installer speaks Chinese on a
; Chinese system and English elsewhere.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

Var PreviousFolder
; The outermost folder of $INSTDIR that the installation made (C:\My Tools
; of C:\My Tools\Ostrabel), which the uninstaller removes when empty; and
; that of the earlier installation.
Var MadeFolder
Var PreviousMade

; Removes the folders above FOLDER up to MADE (the outermost that the
; installation made), each only when empty, from the innermost out.
!macro RemoveMadeFolders FOLDER MADE
  ${If} ${MADE} != ""
    StrLen $R1 ${MADE}
    StrCpy $R2 ${FOLDER}
    ${Do}
      ${GetParent} $R2 $R2
      StrLen $R3 $R2
      ${If} $R3 < $R1
        ${Break}
      ${EndIf}
      ClearErrors
      RMDir $R2
      ${If} ${Errors}
        ${Break}
      ${EndIf}
    ${Loop}
  ${EndIf}
!macroend

; The registry view of the uninstall entry and of PATH: the 64-bit one on
; 64-bit Windows, where the installer (a 32-bit program) would otherwise see
; the 32-bit view.
!macro UseNativeView
  ${If} ${RunningX64}
    SetRegView 64
  ${Else}
    SetRegView 32
  ${EndIf}
!macroend

Function un.onInit
  SetShellVarContext all
  !insertmacro UseNativeView
FunctionEnd

; Runs the uninstaller of the earlier installation in its folder, silently,
; and waits for it; it removes that installation's files, shortcuts, PATH
; entry and uninstall entry.  Nothing else of that folder is touched.
Function RemovePreviousInstallation
  ${If} $PreviousFolder == ""
    Return
  ${EndIf}
  ${IfNot} ${FileExists} "$PreviousFolder\uninstall.exe"
    DetailPrint "The earlier installation in $PreviousFolder has no uninstaller; its entry is replaced."
    Return
  ${EndIf}
  DetailPrint "Removing the earlier installation in $PreviousFolder"
  ; _?= runs the uninstaller where it is instead of from a copy, so that
  ; ExecWait waits for the removal itself; the uninstaller cannot delete
  ; itself then, which is done here.
  ExecWait '"$PreviousFolder\uninstall.exe" /S _?=$PreviousFolder' $R0
  ${If} $R0 != 0
    Abort "The earlier installation in $PreviousFolder could not be removed (status $R0)."
  ${EndIf}
  Delete "$PreviousFolder\uninstall.exe"
  RMDir "$PreviousFolder"
  ; Its uninstaller, which could not delete itself, left the folder and
  ; with it those above it that it made.
  !insertmacro RemoveMadeFolders $PreviousFolder $PreviousMade
  ; Its entry in the other registry view, if it was written there.
  ${If} ${RunningX64}
    SetRegView 32
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    !insertmacro UseNativeView
  ${EndIf}
FunctionEnd

; Sets $MadeFolder to the outermost folder of $INSTDIR that does not exist
; yet (empty when $INSTDIR exists), before anything is installed.
Function FindMadeFolder
  StrCpy $MadeFolder ""
  StrCpy $R0 $INSTDIR
  ${DoWhile} $R0 != ""
    ${If} ${FileExists} "$R0\*.*"
      ${Break}
    ${EndIf}
    StrCpy $MadeFolder $R0
    ${GetParent} $R0 $R1
    ${If} $R1 == $R0
      ${Break}
    ${EndIf}
    StrCpy $R0 $R1
  ${Loop}
FunctionEnd

Section "Ostrabel" SecProgram
  SectionIn RO
  Call RemovePreviousInstallation
  Call FindMadeFolder
  ${If} ${RunningX64}
    !include "${LISTS}\tree64.nsh"
    !include "${LISTS}\x86.nsh"
  ${Else}
    !include "${LISTS}\tree32.nsh"
  ${EndIf}

  ; The shortcuts start in the program's folder: CreateShortcut takes the
  ; output folder as the working folder.
  SetOutPath "$INSTDIR"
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
  ${If} $MadeFolder != ""
    WriteRegStr HKLM "${UNINSTALL_KEY}" "MadeFolder" $MadeFolder
  ${EndIf}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Off unless ticked or given /PATH.  The system PATH is read and written
; whole; a PATH longer than the installer's strings (1023 characters) would
; come back cut, so it is left alone then, and the installer says so.
Section /o "Put the program folder on PATH" SecPath
  ReadRegStr $R0 HKLM "${ENVIRONMENT_KEY}" "Path"
  StrLen $R1 $R0
  ${If} $R1 >= 1000
    DetailPrint "PATH is too long for the installer to change safely; add $INSTDIR to it by hand."
    ${IfNot} ${Silent}
      MessageBox MB_OK|MB_ICONEXCLAMATION "PATH is too long for the installer to change safely; add $INSTDIR to it by hand."
    ${EndIf}
    Return
  ${EndIf}
  ${StrStr} $R2 ";$R0;" ";$INSTDIR;"
  ${If} $R2 == ""
    ${If} $R0 == ""
      StrCpy $R0 "$INSTDIR"
    ${Else}
      StrCpy $R0 "$R0;$INSTDIR"
    ${EndIf}
    WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" $R0
    ; The uninstaller takes off only what was put on here.
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "OnPath" 1
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${EndIf}
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "The programs, the library and the files for C and CMake callers."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPath} "So that ostrabel.exe runs from any folder of a command prompt."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; After the sections, whose names it uses.
Function .onInit
  SetShellVarContext all
  !insertmacro UseNativeView
  ; /PATH on the command line ticks the PATH section, in silent mode too.
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/PATH" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecPath} ${SF_SELECTED}
  ${EndIf}
  ; An earlier installation: first the native view, then the 32-bit one of
  ; 64-bit Windows, where a 32-bit installer may have written it.
  StrCpy $PreviousFolder ""
  ReadRegStr $PreviousFolder HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ReadRegStr $PreviousMade HKLM "${UNINSTALL_KEY}" "MadeFolder"
  ReadRegDWORD $R2 HKLM "${UNINSTALL_KEY}" "OnPath"
  ${If} $PreviousFolder == ""
  ${AndIf} ${RunningX64}
    SetRegView 32
    ReadRegStr $PreviousFolder HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ReadRegStr $PreviousMade HKLM "${UNINSTALL_KEY}" "MadeFolder"
    ReadRegDWORD $R2 HKLM "${UNINSTALL_KEY}" "OnPath"
    !insertmacro UseNativeView
  ${EndIf}
  ; An upgrade keeps the earlier installation's folder on PATH.
  ${If} $R2 == 1
    SectionSetFlags ${SecPath} ${SF_SELECTED}
  ${EndIf}
  ; /D= has set $INSTDIR already; otherwise the earlier folder, or the
  ; program folder of the architecture.
  ${If} $INSTDIR == ""
    ${If} $PreviousFolder != ""
      StrCpy $INSTDIR $PreviousFolder
    ${ElseIf} ${RunningX64}
      StrCpy $INSTDIR "$PROGRAMFILES64\Ostrabel"
    ${Else}
      StrCpy $INSTDIR "$PROGRAMFILES\Ostrabel"
    ${EndIf}
  ${EndIf}
FunctionEnd

; Under Wine every shortcut also became a menu entry of the Linux desktop:
; a .desktop file in a folder of Wine's menu, a .directory file for that
; folder, a .menu file, and the shortcut's icon in every size.
; winemenubuilder -r removes the .desktop and .menu files whose shortcuts are
; gone; the folder, its .directory file and the icons, which it leaves, go
; here.  They are in XDG_DATA_HOME, which Wine passes on from Linux as a
; Linux path (read on the drive Z: that Wine maps to /), or else in
; .local\share of the home folder, which Wine names in WINEHOMEDIR as
; "\??\Z:\home\user".
Var WineData
Var WineIcons
Function un.RemoveWineMenu
  ; The 64-bit Wine has winemenubuilder only as a 64-bit program, in the
  ; System32 that this 32-bit uninstaller sees only with the file system
  ; redirection off.
  ${If} ${RunningX64}
    ${DisableX64FSRedirection}
  ${EndIf}
  ${IfNot} ${FileExists} "$SYSDIR\winemenubuilder.exe"
    ${If} ${RunningX64}
      ${EnableX64FSRedirection}
    ${EndIf}
    Return
  ${EndIf}
  ReadEnvStr $WineData XDG_DATA_HOME
  ${If} $WineData != ""
    ${UnStrRep} $WineData $WineData "/" "\"
    StrCpy $WineData "Z:$WineData"
  ${Else}
    ReadEnvStr $R0 WINEHOMEDIR
    StrCpy $R1 $R0 4
    ${If} $R1 == "\??\"
      StrCpy $R0 $R0 "" 4
      StrCpy $WineData "$R0\.local\share"
    ${EndIf}
  ${EndIf}
  ; The icons that our entries name, before the entries go.
  StrCpy $WineIcons ""
  ${If} $WineData != ""
    FindFirst $R1 $R2 "$WineData\applications\wine\Programs\Ostrabel\*.desktop"
    ${DoWhile} $R2 != ""
      ClearErrors
      FileOpen $R3 "$WineData\applications\wine\Programs\Ostrabel\$R2" r
      ${IfNot} ${Errors}
        ${Do}
          ClearErrors
          FileRead $R3 $R4
          ${If} ${Errors}
            ${Break}
          ${EndIf}
          StrCpy $R5 $R4 5
          ${If} $R5 == "Icon="
            StrCpy $R4 $R4 "" 5
            ${UnStrRep} $R4 $R4 "$\r" ""
            ${UnStrRep} $R4 $R4 "$\n" ""
            ; Only a plain name, never a path.
            ${UnStrStr} $R5 $R4 "/"
            ${If} $R4 != ""
            ${AndIf} $R5 == ""
              StrCpy $WineIcons "$WineIcons$R4|"
            ${EndIf}
          ${EndIf}
        ${Loop}
        FileClose $R3
      ${EndIf}
      FindNext $R1 $R2
    ${Loop}
    FindClose $R1
  ${EndIf}
  ExecWait '"$SYSDIR\winemenubuilder.exe" -r'
  ${If} ${RunningX64}
    ${EnableX64FSRedirection}
  ${EndIf}
  ${If} $WineData == ""
    Return
  ${EndIf}
  RMDir "$WineData\applications\wine\Programs\Ostrabel"
  Delete "$WineData\desktop-directories\wine-Programs-Ostrabel.directory"
  ; Each icon in every size folder of the theme.
  ${DoWhile} $WineIcons != ""
    ${UnStrStr} $R4 $WineIcons "|"
    StrLen $R5 $WineIcons
    StrLen $R6 $R4
    IntOp $R5 $R5 - $R6
    StrCpy $R7 $WineIcons $R5
    StrCpy $WineIcons $R4 "" 1
    FindFirst $R1 $R2 "$WineData\icons\hicolor\*"
    ${DoWhile} $R2 != ""
      Delete "$WineData\icons\hicolor\$R2\apps\$R7.png"
      FindNext $R1 $R2
    ${Loop}
    FindClose $R1
  ${Loop}
FunctionEnd

; Removes what the installer put there, file by file, and the folders only
; when they are empty, so that nothing the user added is lost.
Section "Uninstall"
  ReadRegDWORD $R9 HKLM "${UNINSTALL_KEY}" "OnPath"
  ${If} $R9 == 1
    ReadRegStr $R0 HKLM "${ENVIRONMENT_KEY}" "Path"
    StrLen $R1 $R0
    ${If} $R1 < 1000
      ; Every ";folder" entry, and a first or only entry.
      ${UnStrRep} $R0 ";$R0;" ";$INSTDIR;" ";"
      ; Take off the two separators added above.
      StrCpy $R0 $R0 "" 1
      StrCpy $R0 $R0 -1
      WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" $R0
      SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
    ${Else}
      DetailPrint "PATH is too long for the uninstaller to change safely; take $INSTDIR off it by hand."
    ${EndIf}
  ${EndIf}

  !include "${LISTS}\remove.nsh"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; The folders above it that the installation made, each when empty.
  ReadRegStr $R0 HKLM "${UNINSTALL_KEY}" "MadeFolder"
  !insertmacro RemoveMadeFolders $INSTDIR $R0

  Delete "${MENU_FOLDER}\pOstrabel.lnk"
  Delete "${MENU_FOLDER}\Uninstall Ostrabel.lnk"
  RMDir "${MENU_FOLDER}"
  Call un.RemoveWineMenu
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
