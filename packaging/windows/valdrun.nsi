; The Windows installer: installs the program for the current user only (no administrator
; rights), with a Start-menu shortcut and an uninstaller registered under the user's
; uninstall key. /S installs silently. Built by `scripts/package nsis`, which defines:
;   VERSION   the program's version, three numbers
;   FILES     an include file with one `File` line for valdrun.exe and each library it loads;
;             FILES.uninstall has the matching `Delete` lines
;   ICON      the product icon (.ico)
;   OUTFILE   the installer to write
;
; The program needs the WebView2 runtime installed on the machine. When its registry keys
; show none, the installer fetches Microsoft's bootstrapper and runs it silently; when that
; fails (no network, say) the install still completes and says that the runtime is missing.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true

!include LogicLib.nsh
!include MUI2.nsh

!define PRODUCT "Valdrun"
!define APP_ID "com.valdrun.app"
!define EXE "valdrun.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
; The runtime's client id in the updater's registry keys, and the bootstrapper's address.
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_BOOTSTRAPPER "https://go.microsoft.com/fwlink/p/?LinkId=2124703"
!define WEBVIEW2_MISSING "The Microsoft Edge WebView2 Runtime is missing and could not be installed. \
${PRODUCT} needs it to start: install it from Microsoft, then start ${PRODUCT} again."

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright 2026 Valdrun developers"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Pushes 1 when a runtime is registered for the machine or for this user, 0 otherwise. A
; registered version of "0.0.0.0" is what an incomplete install leaves behind.
Function WebView2Installed
  Push $0
  SetRegView 64
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    StrCpy $0 0
  ${Else}
    StrCpy $0 1
  ${EndIf}
  Exch $0
FunctionEnd

; Downloads the bootstrapper and runs it silently, but only once Windows has checked that
; Microsoft signed what arrived: code from the network is never run unchecked.
Function InstallWebView2
  DetailPrint "Downloading the Microsoft Edge WebView2 Runtime installer"
  StrCpy $1 "$PLUGINSDIR\MicrosoftEdgeWebview2Setup.exe"
  System::Call 'urlmon::URLDownloadToFileW(p 0, w "${WEBVIEW2_BOOTSTRAPPER}", w r1, i 0, p 0) i .r0'
  ${If} $0 != 0
    DetailPrint "The download failed (status $0)"
    Return
  ${EndIf}
  ; The path reaches the check through the environment, so no character in it (a quote in
  ; the user's name) can change the command.
  System::Call 'kernel32::SetEnvironmentVariableW(w "VALDRUN_BOOTSTRAPPER", w r1) i'
  nsExec::ExecToStack `"$SYSDIR\WindowsPowerShell\v1.0\powershell.exe" -NoProfile -NonInteractive -Command \
    "$$s = Get-AuthenticodeSignature -LiteralPath $$env:VALDRUN_BOOTSTRAPPER; \
     if ($$s.Status -eq 'Valid' -and $$s.SignerCertificate.Subject -match '^CN=Microsoft Corporation,') { 'signed' }"`
  Pop $0
  Pop $2
  ${If} $0 != 0
  ${OrIf} $2 != "signed$\r$\n"
    DetailPrint "The downloaded installer is not signed by Microsoft; it is not run"
    Return
  ${EndIf}
  DetailPrint "Installing the Microsoft Edge WebView2 Runtime"
  ExecWait `"$1" /silent /install` $0
  DetailPrint "The runtime installer ended with $0"
FunctionEnd

Section
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  Call WebView2Installed
  Pop $0
  ${If} $0 == 0
    InitPluginsDir
    Call InstallWebView2
    Call WebView2Installed
    Pop $0
  ${EndIf}
  ${If} $0 == 0
    DetailPrint "${WEBVIEW2_MISSING}"
    MessageBox MB_OK|MB_ICONEXCLAMATION "${WEBVIEW2_MISSING}" /SD IDOK
    ; A silent install shows no box; whoever ran it reads the line on standard error, when
    ; they gave it one.
    ${If} ${Silent}
      System::Call 'kernel32::GetStdHandle(i -12) p .r1'
      ${If} $1 P<> 0
      ${AndIf} $1 P<> -1
        FileWrite $1 "${WEBVIEW2_MISSING}$\r$\n"
      ${EndIf}
    ${EndIf}
  ${EndIf}
SectionEnd

Section Uninstall
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  !include "${FILES}.uninstall"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
