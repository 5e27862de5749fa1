; The Windows installer: the program, its DLLs and Qt's plugins, a Start menu entry and an
; uninstaller. makensis -DSTAGE=<folder with importador.exe and what it needs> -DVERSION=x.y.z
; -DOUTFILE=<setup.exe>. The operator's configuration (%APPDATA%\importador, with the
; passwords) is never written by the installer and never removed by the uninstaller.
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!ifndef STAGE
  !error "STAGE must name the folder that holds importador.exe and its DLLs"
!endif
!ifndef VERSION
  !define VERSION "0.0.0"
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
  SetOutPath "$INSTDIR"
  File "${STAGE}\*.exe"
  File "${STAGE}\*.dll"
  SetOutPath "$INSTDIR\platforms"
  File /nonfatal "${STAGE}\platforms\*.dll"
  SetOutPath "$INSTDIR\styles"
  File /nonfatal "${STAGE}\styles\*.dll"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\importador"
  CreateShortcut "$SMPROGRAMS\importador\importador.lnk" "$INSTDIR\importador.exe"
  CreateShortcut "$SMPROGRAMS\importador\Desinstalar importador.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "importador"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "importador"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  ; A service left installed would point at a removed program.
  ExecWait '"$INSTDIR\importador.exe" --remove-service --quiet'
  Delete "$SMPROGRAMS\importador\importador.lnk"
  Delete "$SMPROGRAMS\importador\Desinstalar importador.lnk"
  RMDir "$SMPROGRAMS\importador"
  ; Only what the installer put there: never a whole-folder delete, the operator may have
  ; chosen a folder that holds other files.
  Delete "$INSTDIR\platforms\*.dll"
  RMDir "$INSTDIR\platforms"
  Delete "$INSTDIR\styles\*.dll"
  RMDir "$INSTDIR\styles"
  Delete "$INSTDIR\*.dll"
  Delete "$INSTDIR\importador.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
