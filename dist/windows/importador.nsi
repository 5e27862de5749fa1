; The Windows installer: the program, its DLLs and Qt's plugins, a Start menu entry and an
; uninstaller. makensis -DFILES=<files.nsh> -DVERSION=x.y.z -DOUTFILE=<setup.exe>, where
; files.nsh (made by scripts/windows/package.sh from the staged folder) names every file, once
; to install it and once to delete it: the uninstaller removes only what was installed, never
; other files of a folder the operator chose. The operator's configuration
; (%APPDATA%\importador, with the passwords) is never written nor removed.
; A 64-bit installer for a 64-bit program: its registry and folders are the native ones.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
!ifndef FILES
  !error "FILES must name the list of files made by scripts/windows/package.sh"
!endif
!include "${FILES}"
!ifndef VERSION
  !define VERSION "0.0.0"
!endif
!ifdef ICON
  ; The program's icon for the installer and the uninstaller too.
  Icon "${ICON}"
  UninstallIcon "${ICON}"
!endif
!ifndef OUTFILE
  !define OUTFILE "importador-setup.exe"
!endif
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\importador"
Name "importador ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\importador"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles
Section "importador"
  SetShellVarContext all
  !insertmacro InstallFiles
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\importador"
  ; The windowed program: no console opens behind it (importador.com is the prompt's).
  CreateShortcut "$SMPROGRAMS\importador\importador.lnk" "$INSTDIR\importador.exe" "" \
    "$INSTDIR\importador.exe" 0
  CreateShortcut "$SMPROGRAMS\importador\Desinstalar importador.lnk" "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "importador"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\importador.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "importador"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd
; The service importador, where one was made, runs the program being removed: it is stopped
; and removed first (importador --remove-service; without a service that only says so).
Section "Uninstall"
  SetShellVarContext all
  nsExec::ExecToLog '"$INSTDIR\importador.com" --remove-service'
  Delete "$SMPROGRAMS\importador\importador.lnk"
  Delete "$SMPROGRAMS\importador\Desinstalar importador.lnk"
  RMDir "$SMPROGRAMS\importador"
  !insertmacro UninstallFiles
  Delete "$INSTDIR\uninstall.exe"
  ; Removed only when nothing else is left in it.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
