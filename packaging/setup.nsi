; The per-user setup of the Windows programs, made by scripts/windows with
; makensis -DVERSION=x.y.z -DARCH=win64|win32 -DSTAGE=<folder> -DOUTFILE=<exe> -DICON=<ico>.
Unicode true
!if "${ARCH}" == "win64"
  Target amd64-unicode
!else
  Target x86-unicode
!endif

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define PRODUCT "Climbotrix reader"
!define PUBLISHER "The Climbotrix reader developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ClimbotrixReader"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
; For the user alone: no administrator's rights asked, nothing outside the profile.
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
SetCompressor /SOLID lzma

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\climbotrix-reader.exe"
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE CheckFolderLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Czech"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_CZECH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_CZECH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_CZECH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_CZECH} "FileDescription" "Instalace programu ${PRODUCT}"
VIAddVersionKey /LANG=${LANG_CZECH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_CZECH} "LegalCopyright" "Copyright 2026 ${PUBLISHER}"

; A folder is ours to fill when it is empty, missing, or holds an earlier
; install of ours (its uninstaller, and the entry that names this folder):
; the user's own files there are neither overwritten nor, by the
; uninstaller, deleted. Leaves 1 on the stack for yes, 0 for no; uses
; $0 to $2.
Function FolderIsOurs
  StrCpy $2 1
  IfFileExists "$INSTDIR\*.*" 0 done
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  StrCmp $0 "$INSTDIR" 0 look
  IfFileExists "$INSTDIR\uninstall.exe" done
  look:
  FindFirst $0 $1 "$INSTDIR\*.*"
  next:
    StrCmp $1 "" close
    StrCmp $1 "." skip
    StrCmp $1 ".." skip
    StrCpy $2 0
    Goto close
  skip:
    FindNext $0 $1
    Goto next
  close:
  FindClose $0
  done:
  Push $2
FunctionEnd

!define NOT_OURS "Ve složce $INSTDIR už jsou jiné soubory. Program ${PRODUCT} se instaluje jen do prázdné složky nebo do své dřívější instalace; zvolte prosím jinou složku."

Function CheckFolderLeave
  Call FolderIsOurs
  Pop $0
  StrCmp $0 1 +3
    MessageBox MB_ICONEXCLAMATION|MB_OK "${NOT_OURS}"
    Abort
FunctionEnd

Section
  ; Asked again for a silent setup, before anything is written.
  Call FolderIsOurs
  Pop $0
  StrCmp $0 1 ours
    MessageBox MB_ICONSTOP|MB_OK "${NOT_OURS}" /SD IDOK
    SetErrorLevel 2
    Quit
  ours:
  ; Where the programs of the user go; made here only when it was not there.
  IfFileExists "$LOCALAPPDATA\Programs\*.*" +2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "MadeProgramsFolder" 1
  SetOutPath "$INSTDIR"
  File "${STAGE}\climbotrix-reader.exe"
  File "${STAGE}\climbotrix-reader-demo.exe"
  File "${STAGE}\climbotrix-report.exe"
  File "${STAGE}\climbotrix-download.exe"
  File "${STAGE}\README.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\climbotrix-reader.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT} (ukázka).lnk" "$INSTDIR\climbotrix-reader-demo.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\climbotrix-reader.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; What the setup put in place, and nothing else.
Section "Uninstall"
  Delete "$INSTDIR\climbotrix-reader.exe"
  Delete "$INSTDIR\climbotrix-reader-demo.exe"
  Delete "$INSTDIR\climbotrix-report.exe"
  Delete "$INSTDIR\climbotrix-download.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT} (ukázka).lnk"
  ReadRegDWORD $0 HKCU "${UNINSTALL_KEY}" "MadeProgramsFolder"
  StrCmp $0 1 0 +2
    RMDir "$LOCALAPPDATA\Programs"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
