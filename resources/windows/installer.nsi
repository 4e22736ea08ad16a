; The per-user installer of the Windows program: no elevation, the program in
; the user's own programs folder, a Start-menu shortcut that carries the
; program's application user-model ID, and an uninstaller registered for
; "Apps & features". The build (cmake/WindowsInstaller.cmake) defines:
;   PRODUCT_NAME, VERSION, IDENTIFIER, PUBLISHER  the program's identity
;   PROGRAM          the quorvane.exe to install
;   ICON             the installer's and uninstaller's icon
;   OUTFILE          where the installer goes
;   WEBVIEW2_LOADER  optional: Microsoft's WebView2Loader.dll, which the
;                    program loads from its own folder
;
; Switches: /S installs or uninstalls silently. An uninstall keeps the user's
; data (the window state in %APPDATA%\<identifier>, the web profile in
; %LOCALAPPDATA%\<identifier>) unless the interactive uninstaller's box is
; ticked or /REMOVEDATA is given. Neither runs while the program does: the
; installer asks to close it first, a silent run ends with exit code 2 (the
; error level of a run its script aborts).

Unicode true
; 64-bit like the program, so that the System plug-in's pointers are too.
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include FileFunc.nsh
!include nsDialogs.nsh
!include MUI2.nsh
!include Win\COM.nsh
!include Win\Propkey.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
; The mutex a running first launch of the program holds.
!define INSTANCE_MUTEX "${IDENTIFIER}-sim"
!define SYNCHRONIZE 0x00100000

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
BrandingText "${PRODUCT_NAME} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 ProductName "${PRODUCT_NAME}"
VIAddVersionKey /LANG=1033 ProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 CompanyName "${PUBLISHER}"
VIAddVersionKey /LANG=1033 FileDescription "${PRODUCT_NAME} Setup"
VIAddVersionKey /LANG=1033 FileVersion "${VERSION}"
VIAddVersionKey /LANG=1033 LegalCopyright "Copyright (C) 2026 ${PUBLISHER}. All rights reserved."

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
UninstPage custom un.DataPage un.DataPageLeave
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; 1 when the uninstall removes the user's data too.
Var RemoveData
Var DataCheckbox

; Ends the run when the program is running, after the user had the chance to
; close it: files it holds open would be left behind half replaced or half
; removed.
!macro REFUSE_WHILE_RUNNING prefix
Function ${prefix}RefuseWhileRunning
  retry:
    System::Call 'kernel32::OpenMutexW(i ${SYNCHRONIZE}, i 0, w "${INSTANCE_MUTEX}") p .r0'
    ${If} $0 P<> 0
      System::Call 'kernel32::CloseHandle(p r0)'
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "${PRODUCT_NAME} is running. Close it, then choose Retry." /SD IDCANCEL IDRETRY retry
      Abort "${PRODUCT_NAME} is running."
    ${EndIf}
FunctionEnd
!macroend
!insertmacro REFUSE_WHILE_RUNNING ""
!insertmacro REFUSE_WHILE_RUNNING "un."

; The Start-menu shortcut, made through the shell's link object so that its
; property store can carry System.AppUserModel.ID: the taskbar groups the
; program's windows under the shortcut by that ID.
Function CreateStartMenuShortcut
  !insertmacro ComHlpr_CreateInProcInstance ${CLSID_ShellLink} ${IID_IShellLink} r0 ""
  ${If} $0 P= 0
    Abort "The Start menu shortcut could not be made."
  ${EndIf}
  ${IShellLink::SetPath} $0 '("$INSTDIR\quorvane.exe")'
  ${IShellLink::SetWorkingDirectory} $0 '("$INSTDIR")'
  ${IShellLink::SetIconLocation} $0 '("$INSTDIR\quorvane.exe", 0)'
  StrCpy $6 -1
  ${IUnknown::QueryInterface} $0 '("${IID_IPropertyStore}", .r1)'
  ${If} $1 P<> 0
    ; PROPERTYKEY {fmtid, pid} and a PROPVARIANT of type VT_LPWSTR: the
    ; type, six reserved bytes, the string's address, and the rest of the
    ; union.
    System::Call '*(&g16 "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}", i 5) p .r2'
    System::Call '*(&w${NSIS_MAX_STRLEN} "${IDENTIFIER}") p .r3'
    System::Call '*(&i2 ${VT_LPWSTR}, &i2 0, &i2 0, &i2 0, p r3, p 0) p .r4'
    ${IPropertyStore::SetValue} $1 '($2, $4) .r6'
    ${If} $6 = 0
      ${IPropertyStore::Commit} $1 '() .r6'
    ${EndIf}
    System::Free $4
    System::Free $3
    System::Free $2
    ${IUnknown::Release} $1 ""
  ${EndIf}
  StrCpy $7 -1
  ${IUnknown::QueryInterface} $0 '("${IID_IPersistFile}", .r1)'
  ${If} $1 P<> 0
    ${IPersistFile::Save} $1 '("${SHORTCUT}", 1) .r7'
    ${IUnknown::Release} $1 ""
  ${EndIf}
  ${IUnknown::Release} $0 ""
  ${If} $6 <> 0
  ${OrIf} $7 <> 0
    Abort "The Start menu shortcut could not be made."
  ${EndIf}
FunctionEnd

Function .onInit
  SetShellVarContext current
FunctionEnd

Section "${PRODUCT_NAME}"
  Call RefuseWhileRunning
  SetOutPath "$INSTDIR"
  File "/oname=quorvane.exe" "${PROGRAM}"
  !ifdef WEBVIEW2_LOADER
    File "/oname=WebView2Loader.dll" "${WEBVIEW2_LOADER}"
  !endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The entry before the shortcut: an install that stops there can still be
  ; uninstalled.
  WriteRegStr HKCU "${UNINSTALL_KEY}" DisplayName "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" DisplayVersion "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" Publisher "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" DisplayIcon "$INSTDIR\quorvane.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" UninstallString '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" QuietUninstallString '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKCU "${UNINSTALL_KEY}" InstallLocation "$INSTDIR"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" NoModify 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" NoRepair 1
  ; In KiB, as "Apps & features" reads it.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" EstimatedSize $0

  CreateDirectory "$SMPROGRAMS"
  Call CreateStartMenuShortcut
SectionEnd

Function un.onInit
  SetShellVarContext current
  StrCpy $RemoveData 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    StrCpy $RemoveData 1
  ${EndIf}
FunctionEnd

Function un.DataPage
  !insertmacro MUI_HEADER_TEXT "Your data" "Choose whether to keep your ${PRODUCT_NAME} data."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 36u "Your sign-in, site data and window position stay on this computer, so that ${PRODUCT_NAME} starts where you left off when you install it again."
  Pop $0
  ${NSD_CreateCheckbox} 0 44u 100% 12u "&Also remove my ${PRODUCT_NAME} data"
  Pop $DataCheckbox
  ${If} $RemoveData = 1
    ${NSD_Check} $DataCheckbox
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function un.DataPageLeave
  ${NSD_GetState} $DataCheckbox $0
  ${If} $0 = ${BST_CHECKED}
    StrCpy $RemoveData 1
  ${Else}
    StrCpy $RemoveData 0
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Call un.RefuseWhileRunning
  ; File by file, so that nothing else in the folder goes with them.
  Delete "$INSTDIR\quorvane.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${If} $RemoveData = 1
    RMDir /r "$APPDATA\${IDENTIFIER}"
    RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
  ${EndIf}
SectionEnd
