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

!define NOT_OURS "Ve složce $INSTDIR už jsou jiné soubory. Program ${PRODUCT} se instaluje jen do prázdné složky nebo do své dřívější instalace; zvolte prosím jinou složku."
!define ELSEWHERE "${PRODUCT} je již nainstalován ve složce $Earlier; nejdříve jej odinstalujte"
!define NOT_FOLDER "není složka; zvolte prosím složku."

Var Given   ; the folder named by /D=, as given
Var Earlier ; the folder of this user's earlier install, where there is one

; NSIS puts the default folder in place of a /D= that names a file, and
; drops /D= from $CMDLINE: the program's own command line still has it.
Function .onInit
  System::Call 'kernel32::GetCommandLineW() w .r0'
  StrLen $1 $0
  StrCpy $2 0
  find:
    IntCmp $2 $1 found_none
    StrCpy $3 $0 4 $2
    StrCmp $3 " /D=" 0 +4
      IntOp $2 $2 + 4
      StrCpy $Given $0 "" $2
      Goto found
    IntOp $2 $2 + 1
    Goto find
  found:
  StrCmp $Given $INSTDIR found_none
    MessageBox MB_ICONSTOP|MB_OK "$Given ${NOT_FOLDER}" /SD IDOK
    SetErrorLevel 2
    Quit
  found_none:
  ; An install of ours lives where the entry says and its uninstaller is.
  ReadRegStr $Earlier HKCU "${UNINSTALL_KEY}" "InstallLocation"
  StrCmp $Earlier "" 0 +2
    Return
  IfFileExists "$Earlier\uninstall.exe" +3
    StrCpy $Earlier ""
    Return
  ; The folder page offers it; a /D= elsewhere is refused later.
  StrCmp $Given "" 0 +2
    StrCpy $INSTDIR $Earlier
FunctionEnd

; A folder is ours to fill when it is empty, missing, or holds this user's
; earlier install (its uninstaller, and the entry that names this folder):
; the user's own files there are neither overwritten nor, by the
; uninstaller, deleted; an install elsewhere stays the only one. Leaves on
; the stack 1 for yes, 0 for a folder with other files, 2 for another
; folder than the earlier install's, 3 for no folder at all; uses $0 to $2.
Function FolderIsOurs
  StrCpy $2 1
  StrCmp $Earlier "" alone
  StrCmp $Earlier $INSTDIR done
    StrCpy $2 2
    Goto done
  alone:
  IfFileExists "$INSTDIR\*.*" look
  IfFileExists "$INSTDIR" 0 done
    StrCpy $2 3
    Goto done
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

; The question's answer as a message, or nothing: leaves it on the stack,
; "" where the folder is ours.
Function FolderRefusal
  Call FolderIsOurs
  Pop $0
  StrCpy $1 ""
  StrCmp $0 0 0 +2
    StrCpy $1 "${NOT_OURS}"
  StrCmp $0 2 0 +2
    StrCpy $1 "${ELSEWHERE}"
  StrCmp $0 3 0 +2
    StrCpy $1 "$INSTDIR ${NOT_FOLDER}"
  Push $1
FunctionEnd

Function CheckFolderLeave
  Call FolderRefusal
  Pop $1
  StrCmp $1 "" +3
    MessageBox MB_ICONEXCLAMATION|MB_OK "$1"
    Abort
FunctionEnd

Section
  ; Asked again for a silent setup, before anything is written.
  Call FolderRefusal
  Pop $1
  StrCmp $1 "" ours
    MessageBox MB_ICONSTOP|MB_OK "$1" /SD IDOK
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
  ; Every download kept, in the user's own folder: opened by the reader.
  CreateShortCut "$SMPROGRAMS\${PRODUCT} (Archiv stažení).lnk" "$INSTDIR\climbotrix-reader.exe" "--archive"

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

; What the setup put in place, and nothing else: the entry and the
; links, written with the entry, only where the entry names this folder.
Section "Uninstall"
  Delete "$INSTDIR\climbotrix-reader.exe"
  Delete "$INSTDIR\climbotrix-reader-demo.exe"
  Delete "$INSTDIR\climbotrix-report.exe"
  Delete "$INSTDIR\climbotrix-download.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  StrCmp $0 $INSTDIR 0 done
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT} (ukázka).lnk"
  ; The archive itself stays: it is the user's.
  Delete "$SMPROGRAMS\${PRODUCT} (Archiv stažení).lnk"
  ReadRegDWORD $0 HKCU "${UNINSTALL_KEY}" "MadeProgramsFolder"
  StrCmp $0 1 0 +2
    RMDir "$LOCALAPPDATA\Programs"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  done:
SectionEnd
