; The Windows installer: the bundle that scripts/windows.sh builds, a first-start customization file,
; a Start-menu entry and an uninstaller listed under the installed programs.
; makensis -DBUNDLE=<bundle/bin> -DFILES=<file list> -DVERSION=<x.y.z> -DOUTFILE=<setup.exe> kv12r-updater.nsi
; FILES is an include written by windows.sh from the bundle: the uninstaller removes exactly what was
; installed, so files a user put into the folder stay (and with them the folder).

!ifndef BUNDLE | FILES | VERSION | OUTFILE
  !error "BUNDLE, FILES, VERSION and OUTFILE must be defined"
!endif

!define APP_NAME "KV12R Updater"
!define APP_EXE "kv12r-updater.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_NAME}"
!define SETTINGS_KEY "Software\${APP_NAME}"

; A 64-bit installer: the program is 64-bit only, and so the uninstall entry lands in the
; registry's native view.
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
RequestExecutionLevel admin

Name "${APP_NAME}"
BrandingText "${APP_NAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${APP_NAME}"
InstallDirRegKey HKLM "${SETTINGS_KEY}" "InstallDir"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${APP_NAME} setup"
VIAddVersionKey /LANG=1033 "LegalCopyright" ""

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define MUI_ABORTWARNING
; The finish page offers no start of the program: started from here it would run with the installer's
; administrator rights, reading the firmware server and running a package's scripts as administrator.
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE CheckInstallFolder
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The installer speaks the system's language where the program does, English elsewhere.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "TradChinese"

LangString FolderRefused ${LANG_ENGLISH} "Please choose a folder inside $PROGRAMFILES64.$\r$\n$\r$\nOther folders may be changed by every user of this computer, who could then replace the program or the tools it starts."
LangString FolderRefused ${LANG_SIMPCHINESE} "请选择 $PROGRAMFILES64 中的文件夹。$\r$\n$\r$\n其他文件夹可被本机的任何用户修改，他们可以借此替换本程序或它启动的工具。"
LangString FolderRefused ${LANG_TRADCHINESE} "請選擇 $PROGRAMFILES64 中的資料夾。$\r$\n$\r$\n其他資料夾可被本機的任何使用者修改，他們可以藉此替換本程式或它啟動的工具。"

; Sets $0 to 1 when $INSTDIR lies inside Program Files, which only administrators may change (a folder
; made elsewhere, such as C:\KV12R, lets every user change it), else 0. The path is made absolute
; and freed of "." and ".." first, and then taken as $INSTDIR; the comparison ends in a backslash, so
; that neither "C:\Program FilesX" nor Program Files itself passes.
Function InstallFolderAllowed
  Push $1
  Push $2
  Push $3
  StrCpy $0 0
  ; The system's own GetFullPathName: NSIS's instruction of that name gives nothing for a folder that
  ; does not exist yet.
  System::Call 'kernel32::GetFullPathNameW(w "$INSTDIR", i ${NSIS_MAX_STRLEN}, w .r1, p 0) i .r3'
  ${If} $3 <= 0
  ${OrIf} $3 >= ${NSIS_MAX_STRLEN}
    StrCpy $1 ""
  ${EndIf}
  StrCpy $2 "$PROGRAMFILES64"
  ${If} $1 != ""
  ${AndIf} $2 != ""
    ; Trailing backslashes would hide the folder's own name.
    ${DoUntil} $1 == ""
      StrCpy $3 $1 1 -1
      ${IfThen} $3 != "\" ${|} ${ExitDo} ${|}
      StrCpy $1 $1 -1
    ${Loop}
    StrCpy $2 "$2\"
    StrLen $3 $2
    StrCpy $0 $1 $3
    ; StrCmp compares without regard to case, as the file system does.
    ${If} $0 == $2
      StrCpy $INSTDIR $1
      StrCpy $0 1
    ${Else}
      StrCpy $0 0
    ${EndIf}
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

Function CheckInstallFolder
  Call InstallFolderAllowed
  ${If} $0 != 1
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(FolderRefused)"
    Abort
  ${EndIf}
FunctionEnd

; The Start-menu entry is for every user of the machine.
Function .onInit
  SetShellVarContext all
  ; A silent install (/S /D=<folder>) has no page to ask again on: it installs nothing and says so in
  ; its exit code.
  ${If} ${Silent}
    Call InstallFolderAllowed
    ${If} $0 != 1
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File /r "${BUNDLE}/*"

  ; What the program writes at its first start, written here because a program folder under
  ; Program Files is not writable by the user who starts it. An existing file is the user's: kept.
  CreateDirectory "$INSTDIR\customization"
  ${IfNot} ${FileExists} "$INSTDIR\customization\config.ini"
    FileOpen $0 "$INSTDIR\customization\config.ini" w
    FileWrite $0 "[company]$\r$\nname=VORTA$\r$\n$\r$\n[visble]$\r$\nmcu=0$\r$\n"
    FileClose $0
  ${EndIf}

  CreateShortcut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\${APP_EXE}"

  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  WriteRegStr HKLM "${SETTINGS_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP_EXE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  SectionGetSize 0 $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${APP_NAME}.lnk"

  !include "${FILES}"
  Delete "$INSTDIR\customization\config.ini"
  RMDir "$INSTDIR\customization"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${SETTINGS_KEY}"
SectionEnd
