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
!include "LogicLib.nsh"

!define PRODUCT "Climbotrix reader"
!define PUBLISHER "The Climbotrix reader developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ClimbotrixReader"
; Explorer's "Open with" entry of the reader.
!define OPEN_WITH_KEY "Software\Classes\Applications\climbotrix-reader.exe"
; Held by the setup or uninstaller that runs, until it ends.
!define SETUP_MUTEX "Local\ClimbotrixReaderSetup"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
; For the user alone: no administrator's rights asked, nothing outside the profile.
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
SetCompressor /SOLID lzma
; A file that cannot be written ends the install (undone in .onInstFailed),
; silently too: skipping it would leave an old program under a new entry.
AllowSkipFiles off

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
!define RUNNING "${PRODUCT} je spuštěn; zavřete jej a zkuste to znovu"
!define NOT_WRITTEN "Soubor $0 nelze zapsat (je disk plný?). Instalace byla zrušena; vše zůstalo, jak bylo."
!define BUSY "Instalace nebo odinstalace programu ${PRODUCT} už běží; počkejte, až skončí, a zkuste to znovu."
!define NO_INSTALL "Ve složce $INSTDIR není instalace programu ${PRODUCT}; nic nebylo odstraněno."
!define NOT_REMOVED "Soubor $0 nelze odstranit. ${PRODUCT} zůstává v seznamu programů; odinstalujte jej znovu, až soubor půjde odstranit."
!define ROOT "je kořen disku; zvolte prosím složku v něm."
!define TAKEN "Soubor $0 nenapsala instalace programu ${PRODUCT}, a instalace potřebuje jeho jméno. Přesuňte jej prosím jinam a zkuste to znovu; nic nebylo změněno."
!define GUARD "Jméno ${SETUP_MUTEX}, kterým instalace a odinstalace programu ${PRODUCT} hlídají, že běží jen jedna, drží jiný program. Nic nebylo změněno."

Var Given   ; the folder named by /D=, as given
Var Earlier ; the folder of this user's earlier install, where there is one
Var Phase   ; 0 while the new files are written beside the old, 1 once they take their names
Var MadeFolder
Var MadePrograms
Var OldVersion
Var OldSize
Var Ours    ; the folder holding the files of ours that a file is compared with

; What the setup writes into the folder, the uninstaller apart. Each file is
; written first as NAME.new, and the old one kept as NAME.old until the
; entry names the new ones: a run that stops leaves the earlier install whole.
!macro OurPrograms _do
  !insertmacro ${_do} climbotrix-reader.exe
  !insertmacro ${_do} climbotrix-reader-demo.exe
  !insertmacro ${_do} climbotrix-report.exe
  !insertmacro ${_do} climbotrix-download.exe
!macroend
!macro OurFiles _do
  !insertmacro OurPrograms ${_do}
  !insertmacro ${_do} README.txt
!macroend

; A running program holds its file so that nobody may open it for writing
; (in Wine as in Windows), whichever program started it and without its help.
; Leaves in $2 the first of ours running, or nothing; uses $0 and $1.
!macro HeldByRunning name
  ${If} $2 == ""
  ${AndIf} ${FileExists} "$INSTDIR\${name}"
    System::Call 'kernel32::CreateFileW(w "$INSTDIR\${name}", i 0x40000000, i 0, p 0, i 3, i 0x80, p 0) p .r0 ?e'
    Pop $1
    ${If} $0 P<> -1
      System::Call 'kernel32::CloseHandle(p r0)'
    ${ElseIf} $1 = 32 ; ERROR_SHARING_VIOLATION
      StrCpy $2 "$INSTDIR\${name}"
    ${EndIf}
  ${EndIf}
!macroend
!macro RunningProgramFunction un
  Function ${un}RunningProgram
    StrCpy $2 ""
    !insertmacro OurPrograms HeldByRunning
  FunctionEnd
!macroend
!insertmacro RunningProgramFunction ""
!insertmacro RunningProgramFunction "un."

; Sets $4 to 1 where $1 names a file of ours (its staging names too), and
; $3 to "program" where it names a program of ours.
!macro LeftoverName name
  ${If} $1 == "${name}"
  ${OrIf} $1 == "${name}.new"
  ${OrIf} $1 == "${name}.old"
    StrCpy $4 1
  ${EndIf}
!macroend
!macro LeftoverProgram name
  ${If} $1 == "${name}"
  ${OrIf} $1 == "${name}.new"
  ${OrIf} $1 == "${name}.old"
    StrCpy $3 "program"
  ${EndIf}
!macroend

; What this run wrote under a staging name: no other file had the name.
!macro DropStaging name
  Delete "$INSTDIR\${name}.new"
  Delete "$INSTDIR\${name}.old"
!macroend
; What a run of ours that was stopped left under a staging name, ours by
; what it holds; a file of another's under such a name stays.
!macro DropLeftStaging un name
  StrCpy $1 "${name}.new"
  Call ${un}DropIfOurs
  StrCpy $1 "${name}.old"
  Call ${un}DropIfOurs
!macroend
!macro DropLeft name
  !insertmacro DropLeftStaging "" ${name}
!macroend
!macro un.DropLeft name
  !insertmacro DropLeftStaging "un." ${name}
!macroend
; A run stopped among its renames: the earlier file, where its name went
; missing, takes it again.
!macro Recover name
  ${IfNot} ${FileExists} "$INSTDIR\${name}"
  ${AndIf} ${FileExists} "$INSTDIR\${name}.old"
    StrCpy $1 "${name}.old"
    StrCpy $6 "$INSTDIR\$1"
    Call OursByContent
    StrCmp $5 1 0 +2
      Rename "$INSTDIR\${name}.old" "$INSTDIR\${name}"
  ${EndIf}
!macroend
; Sets $0 to the first staging name another's file holds.
!macro Taken name
  ${If} $0 == ""
    ${If} ${FileExists} "$INSTDIR\${name}.new"
      StrCpy $0 "$INSTDIR\${name}.new"
    ${ElseIf} ${FileExists} "$INSTDIR\${name}.old"
      StrCpy $0 "$INSTDIR\${name}.old"
    ${EndIf}
  ${EndIf}
!macroend
!macro Reference name
  File "/oname=$PLUGINSDIR\${name}" "${STAGE}\${name}"
!macroend
!macro Stage name
  ClearErrors
  File "/oname=$INSTDIR\${name}.new" "${STAGE}\${name}"
  ${If} ${Errors}
    StrCpy $0 "$INSTDIR\${name}"
    Goto failed
  ${EndIf}
!macroend
!macro SetAside name
  ${If} ${FileExists} "$INSTDIR\${name}"
    ClearErrors
    Rename "$INSTDIR\${name}" "$INSTDIR\${name}.old"
    ${If} ${Errors}
      StrCpy $0 "$INSTDIR\${name}"
      Goto failed
    ${EndIf}
  ${EndIf}
!macroend
!macro TakeName name
  ClearErrors
  Rename "$INSTDIR\${name}.new" "$INSTDIR\${name}"
  ${If} ${Errors}
    StrCpy $0 "$INSTDIR\${name}"
    Goto failed
  ${EndIf}
!macroend
; Before the swap only the new files go; during it, a name without its
; .new holds the new file, and the old one comes back from .old.
!macro PutBack name
  ${If} ${FileExists} "$INSTDIR\${name}.new"
    Delete "$INSTDIR\${name}.new"
  ${ElseIf} $Phase = 1
    Delete "$INSTDIR\${name}"
  ${EndIf}
  ${If} $Phase = 1
  ${AndIf} ${FileExists} "$INSTDIR\${name}.old"
    Rename "$INSTDIR\${name}.old" "$INSTDIR\${name}"
  ${EndIf}
!macroend
!macro RemoveFile name
  Delete "$INSTDIR\${name}"
!macroend
; Sets $0 to the first file of ours that could not go (held, or refused to
; its user), before any goes. Uses $1.
!macro Removable name
  ${If} $0 == ""
  ${AndIf} ${FileExists} "$INSTDIR\${name}"
    System::Call 'kernel32::CreateFileW(w "$INSTDIR\${name}", i 0x40010000, i 0, p 0, i 3, i 0x80, p 0) p .r1'
    ${If} $1 P= -1
      StrCpy $0 "$INSTDIR\${name}"
    ${Else}
      System::Call 'kernel32::CloseHandle(p r1)'
    ${EndIf}
  ${EndIf}
!macroend
!macro StillThere name
  ${If} ${FileExists} "$INSTDIR\${name}"
    StrCpy $0 "$INSTDIR\${name}"
  ${EndIf}
!macroend

; One setup or uninstaller at a time: two would take each other's files
; for leftovers. The mutex is held until the process ends.
!macro OneAtATime
  System::Call 'kernel32::CreateMutexW(p 0, i 1, w "${SETUP_MUTEX}") p .r0 ?e'
  Pop $1
  ${If} $1 = 183 ; ERROR_ALREADY_EXISTS
    MessageBox MB_ICONSTOP|MB_OK "${BUSY}" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  ; Another kind of object under the name (an event, a file mapping) is no
  ; guard at all.
  ${If} $0 P= 0
    MessageBox MB_ICONSTOP|MB_OK "${GUARD}" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
!macroend

!macro ContentFunctions un
; Leaves 1 in $5 where the file $6 names carries our product's name in its
; version information, as every uninstaller and window program of ours
; has; else 0. Uses $7 to $9.
Function ${un}CarriesOurName
  StrCpy $5 0
  System::Call 'version::GetFileVersionInfoSizeW(w r6, p 0) i .r7'
  IntCmp $7 0 done done
  System::Alloc $7
  Pop $8
  System::Call 'version::GetFileVersionInfoW(w r6, i 0, i r7, p r8) i .r9'
  IntCmp $9 0 free
  System::Call 'version::VerQueryValueW(p r8, w "\StringFileInfo\040504e2\ProductName", *p .r9, *i .r7) i .r7'
  IntCmp $7 0 free
  System::Call '*$9(&w18 .r7)'
  StrCmp $7 "${PRODUCT}" 0 free
    StrCpy $5 1
  free:
  System::Free $8
  done:
FunctionEnd

; Leaves 1 in $5 where the file $6 begins with the bytes of the file $7,
; all of them where $8 is 1; else 0.
Function ${un}StartsAs
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  Push $R7
  Push $R8
  Push $R9
  StrCpy $5 0
  System::Call 'kernel32::CreateFileW(w r6, i 0x80000000, i 7, p 0, i 3, i 0, p 0) p .R0'
  System::Call 'kernel32::CreateFileW(w r7, i 0x80000000, i 7, p 0, i 3, i 0, p 0) p .R1'
  ${If} $R0 P<> -1
  ${AndIf} $R1 P<> -1
    System::Call 'kernel32::GetFileSizeEx(p R0, *l .R2)'
    System::Call 'kernel32::GetFileSizeEx(p R1, *l .R3)'
    System::Int64Op $R2 > $R3
    Pop $R4
    ${If} $8 = 1
      StrCmp $R2 $R3 +2
        StrCpy $R4 1
    ${EndIf}
    ${If} $R4 = 0
      System::Alloc 65536
      Pop $R5
      System::Alloc 65536
      Pop $R6
      StrCpy $5 1
      ${Do}
        System::Call 'kernel32::ReadFile(p R0, p R5, i 65536, *i .R7, p 0) i .R9'
        ${If} $R9 = 0
          StrCpy $5 0
          ${Break}
        ${EndIf}
        ${If} $R7 = 0
          ${Break}
        ${EndIf}
        System::Call 'kernel32::ReadFile(p R1, p R6, i R7, *i .R8, p 0) i .R9'
        ${If} $R9 = 0
        ${OrIf} $R8 <> $R7
          StrCpy $5 0
          ${Break}
        ${EndIf}
        System::Call 'msvcrt::memcmp(p R5, p R6, i R7) i .R9'
        ${If} $R9 <> 0
          StrCpy $5 0
          ${Break}
        ${EndIf}
      ${Loop}
      System::Free $R5
      System::Free $R6
    ${EndIf}
  ${EndIf}
  ${If} $R0 P<> -1
    System::Call 'kernel32::CloseHandle(p R0)'
  ${EndIf}
  ${If} $R1 P<> -1
    System::Call 'kernel32::CloseHandle(p R1)'
  ${EndIf}
  Pop $R9
  Pop $R8
  Pop $R7
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd

; Leaves 1 in $5 where the file $6, named $1 (a name of ours or one of its
; staging names), is what a setup of ours wrote: a README.txt of our bytes
; exactly, an uninstaller or a program that carries our product's name, or
; a program of our bytes; under .new, cut short too. A program under its
; own name is ours by it. Uses $7 to $9.
Function ${un}OursByContent
  StrCpy $9 $1 "" -4
  StrCpy $8 1
  ${If} $9 == ".new"
    StrCpy $8 0
    StrCpy $9 $1 -4
  ${ElseIf} $9 == ".old"
    StrCpy $9 $1 -4
  ${Else}
    StrCpy $9 $1
  ${EndIf}
  StrCpy $5 1
  ${If} $9 != "README.txt"
    StrCmp $9 $1 done
    Push $8
    Push $9
    Call ${un}CarriesOurName
    Pop $9
    Pop $8
    StrCmp $5 1 done
    StrCmp $9 "uninstall.exe" done
  ${EndIf}
  StrCpy $7 "$Ours\$9"
  Call ${un}StartsAs
  done:
FunctionEnd

; Deletes the file $1 in the folder where it is ours. Uses $5 to $9.
Function ${un}DropIfOurs
  StrCpy $6 "$INSTDIR\$1"
  IfFileExists $6 0 done
  Call ${un}OursByContent
  StrCmp $5 1 0 done
    Delete $6
  done:
FunctionEnd
!macroend
!insertmacro ContentFunctions ""
!insertmacro ContentFunctions "un."

; Sets $4 to 0 where the leftover $1 is not what a setup of ours wrote
; (a README.txt of the user's own, a name anyone may give a file). Uses $5
; to $9.
Function LeftoverIsOurs
  StrCpy $6 "$INSTDIR\$1"
  Call OursByContent
  StrCmp $5 1 +2
    StrCpy $4 0
FunctionEnd

; Sets $INSTDIR to the folder named by what follows " $0" on the program's
; own command line, as Windows takes a path: quotes dropped, made whole,
; without a trailing backslash; leaves it in $Given, "" where there is no
; such option. Uses $1 to $3.
!macro GivenFolderFunction un
Function ${un}GivenFolder
  StrCpy $Given ""
  StrLen $3 $0
  System::Call 'kernel32::GetCommandLineW() w .r1'
  StrLen $2 $1
  IntOp $2 $2 - $3
  ${Do}
    ${If} $2 < 0
      StrCpy $Given ""
      Return
    ${EndIf}
    StrCpy $Given $1 $3 $2
    ${If} $Given == $0
      ${Break}
    ${EndIf}
    IntOp $2 $2 - 1
  ${Loop}
  IntOp $2 $2 + $3
  StrCpy $1 $1 "" $2
  ; No name on Windows holds a quote: each is the command line's own.
  StrCpy $Given ""
  StrLen $3 $1
  StrCpy $2 0
  ${DoWhile} $2 < $3
    StrCpy $0 $1 1 $2
    StrCmp $0 '"' +2
      StrCpy $Given "$Given$0"
    IntOp $2 $2 + 1
  ${Loop}
  System::Call 'kernel32::GetFullPathNameW(w "$Given", i ${NSIS_MAX_STRLEN}, w .r1, p 0) i .r2'
  ${If} $2 > 0
  ${AndIf} $2 < ${NSIS_MAX_STRLEN}
    StrCpy $Given $1
  ${EndIf}
  ; A root keeps its backslash: refused as a root, not taken as a drive's current folder.
  System::Call 'shlwapi::PathIsRootW(w "$Given") i .r2'
  ${If} $2 = 0
    ${Do}
      StrCpy $0 $Given "" -1
      ${If} $0 != "\"
        ${Break}
      ${EndIf}
      StrCpy $Given $Given -1
    ${Loop}
  ${EndIf}
  StrCpy $INSTDIR $Given
FunctionEnd
!macroend
!insertmacro GivenFolderFunction ""
!insertmacro GivenFolderFunction "un."

; The refusal of a drive's root, on the stack, or "".
!macro RootRefusal
  System::Call 'shlwapi::PathIsRootW(w "$INSTDIR") i .r2'
  StrCpy $1 ""
  StrCmp $2 0 +2
    StrCpy $1 "$INSTDIR ${ROOT}"
!macroend

; The earlier install, found by what it is: where the entry says, an
; uninstaller of ours under its name or under one a stopped run left it.
!macro EarlierUninstaller name
  ${If} $5 <> 1
  ${AndIf} ${FileExists} "$Earlier\${name}"
    StrCpy $6 "$Earlier\${name}"
    Call CarriesOurName
  ${EndIf}
!macroend

; NSIS drops quotes and a trailing backslash from no /D=, and puts the
; default folder in place of one it cannot take: the program's own command
; line is read instead.
Function .onInit
  !insertmacro OneAtATime
  ; What a file that may be ours is compared with.
  InitPluginsDir
  StrCpy $Ours $PLUGINSDIR
  !insertmacro OurFiles Reference
  StrCpy $0 " /D="
  Call GivenFolder
  ${If} $Given != ""
    ${IfNot} ${FileExists} "$Given\*.*"
    ${AndIf} ${FileExists} "$Given"
      MessageBox MB_ICONSTOP|MB_OK "$Given ${NOT_FOLDER}" /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
    !insertmacro RootRefusal
    ${If} $1 != ""
      MessageBox MB_ICONSTOP|MB_OK "$1" /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
  ReadRegStr $Earlier HKCU "${UNINSTALL_KEY}" "InstallLocation"
  StrCmp $Earlier "" 0 +2
    Return
  ; An entry changed to name another's folder does not make its files ours.
  StrCpy $5 0
  !insertmacro EarlierUninstaller uninstall.exe
  !insertmacro EarlierUninstaller uninstall.exe.new
  !insertmacro EarlierUninstaller uninstall.exe.old
  StrCmp $5 1 +3
    StrCpy $Earlier ""
    Return
  ; The folder page offers it; a /D= elsewhere is refused later.
  StrCmp $Given "" 0 +2
    StrCpy $INSTDIR $Earlier
FunctionEnd

; A folder is ours to fill when it is empty, missing, or holds this user's
; earlier install (its uninstaller, and the entry that names this folder),
; or only what a setup of ours left there without an uninstaller, a program
; among it: the user's own files there are neither overwritten nor, by the
; uninstaller, deleted; an install elsewhere stays the only one. Leaves on
; the stack 1 for yes, 0 for a folder with other files, 2 for another
; folder than the earlier install's, 3 for no folder at all; uses $0 to $4.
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
  StrCpy $3 "" ; what of ours is there: "", "file", or "program"
  FindFirst $0 $1 "$INSTDIR\*.*"
  next:
    StrCmp $1 "" close
    StrCmp $1 "." skip
    StrCmp $1 ".." skip
    StrCpy $4 0
    ${IfNot} ${FileExists} "$INSTDIR\$1\*.*"
      !insertmacro OurFiles LeftoverName
      ; A run stopped among its renames leaves the uninstaller under either name.
      ${If} $1 == "uninstall.exe.new"
      ${OrIf} $1 == "uninstall.exe.old"
        StrCpy $4 1
      ${EndIf}
    ${EndIf}
    StrCmp $4 1 0 other
    Call LeftoverIsOurs
    StrCmp $4 1 0 other
    StrCmp $3 "" 0 +2
      StrCpy $3 "file"
    !insertmacro OurPrograms LeftoverProgram
    Goto skip
  other:
    StrCpy $2 0
    Goto close
  skip:
    FindNext $0 $1
    Goto next
  close:
  FindClose $0
  ; Leftovers without a program of ours: a README.txt alone may be the user's.
  StrCmp $3 "file" 0 done
    StrCpy $2 0
  done:
  Push $2
FunctionEnd

; The question's answer as a message, or nothing: leaves it on the stack,
; "" where the folder is ours.
Function FolderRefusal
  !insertmacro RootRefusal
  StrCmp $1 "" 0 refused
  Call FolderIsOurs
  Pop $0
  StrCpy $1 ""
  StrCmp $0 0 0 +2
    StrCpy $1 "${NOT_OURS}"
  StrCmp $0 2 0 +2
    StrCpy $1 "${ELSEWHERE}"
  StrCmp $0 3 0 +2
    StrCpy $1 "$INSTDIR ${NOT_FOLDER}"
  ${If} $1 == ""
    Call RunningProgram
    StrCpy $1 ""
    StrCmp $2 "" +2
      StrCpy $1 "${RUNNING}$\r$\n$\r$\n$2"
  ${EndIf}
  refused:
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
  ; A run of ours stopped among its renames: the earlier install whole
  ; again, and what it wrote aside gone; another's file under a name the
  ; run needs stays, and nothing is done.
  !insertmacro OurFiles Recover
  !insertmacro Recover uninstall.exe
  !insertmacro OurFiles DropLeft
  !insertmacro DropLeft uninstall.exe
  StrCpy $0 ""
  !insertmacro OurFiles Taken
  !insertmacro Taken uninstall.exe
  StrCmp $0 "" free
    MessageBox MB_ICONSTOP|MB_OK "${TAKEN}" /SD IDOK
    SetErrorLevel 2
    Quit
  free:
  ; What a failure must put back, noted before anything is written.
  StrCpy $Phase 0
  StrCpy $MadeFolder 0
  IfFileExists "$INSTDIR\*.*" +2
    StrCpy $MadeFolder 1
  ; Where the programs of the user go; made here only when it was not there.
  StrCpy $MadePrograms 0
  IfFileExists "$LOCALAPPDATA\Programs\*.*" +2
    StrCpy $MadePrograms 1
  ReadRegStr $OldVersion HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ReadRegDWORD $OldSize HKCU "${UNINSTALL_KEY}" "EstimatedSize"
  ClearErrors
  StrCpy $0 "$INSTDIR"
  SetOutPath "$INSTDIR"
  IfErrors failed
  IfFileExists "$LOCALAPPDATA\Programs\*.*" +2
    StrCpy $MadePrograms 0
  !insertmacro OurFiles Stage
  StrCpy $0 "$INSTDIR\uninstall.exe"
  ClearErrors
  WriteUninstaller "$INSTDIR\uninstall.exe.new"
  IfErrors failed
  ; Every new file whole: the old ones step aside, the new take their names.
  StrCpy $Phase 1
  !insertmacro OurFiles SetAside
  !insertmacro SetAside uninstall.exe
  !insertmacro OurFiles TakeName
  !insertmacro TakeName uninstall.exe

  ClearErrors
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\climbotrix-reader.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT} (ukázka).lnk" "$INSTDIR\climbotrix-reader-demo.exe"
  ; Every download kept, in the user's own folder: opened by the reader.
  CreateShortCut "$SMPROGRAMS\${PRODUCT} (Archiv stažení).lnk" "$INSTDIR\climbotrix-reader.exe" "--archive"
  StrCpy $0 "$SMPROGRAMS"
  IfErrors failed
  ClearErrors
  ; Explorer's "Open with": a kept or saved dump opened in the reader's window.
  WriteRegStr HKCU "${OPEN_WITH_KEY}\shell\open\command" "" '"$INSTDIR\climbotrix-reader.exe" "%1"'
  WriteRegStr HKCU "${OPEN_WITH_KEY}\SupportedTypes" ".bin" ""

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\climbotrix-reader.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  ; Run in place, the uninstaller's exit status is its own (the copy it
  ; otherwise starts of itself is not waited for).
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  StrCmp $MadePrograms 1 0 +2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "MadeProgramsFolder" 1
  StrCpy $0 "HKCU\${UNINSTALL_KEY}"
  IfErrors failed
  !insertmacro OurFiles DropStaging
  !insertmacro DropStaging uninstall.exe
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  Return

  failed:
  Call PutBack
  MessageBox MB_ICONSTOP|MB_OK "${NOT_WRITTEN}" /SD IDOK
  SetErrorLevel 2
  Quit
SectionEnd

; The earlier install whole again, or the folder as it was before: what this
; run wrote goes.
Function PutBack
  !insertmacro OurFiles PutBack
  !insertmacro PutBack uninstall.exe
  ${If} $Phase = 1
    ${If} $Earlier == ""
      Delete "$SMPROGRAMS\${PRODUCT}.lnk"
      Delete "$SMPROGRAMS\${PRODUCT} (ukázka).lnk"
      Delete "$SMPROGRAMS\${PRODUCT} (Archiv stažení).lnk"
      DeleteRegKey HKCU "${OPEN_WITH_KEY}"
      DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ${Else}
      WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" $OldVersion
      WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $OldSize
    ${EndIf}
  ${EndIf}
  ; The setup's current folder is where it wrote: out of it, so that it can go.
  SetOutPath "$TEMP"
  StrCmp $MadeFolder 1 0 +2
    RMDir "$INSTDIR"
  StrCmp $MadePrograms 1 0 +2
    RMDir "$LOCALAPPDATA\Programs"
FunctionEnd

; A file NSIS itself could not write (a full disk) ends the section here.
Function .onInstFailed
  Call PutBack
  SetErrorLevel 2
FunctionEnd

; The copy that an uninstaller run in place left to finish its work: the
; uninstaller's file, once free, and the folders it held.
Function un.onInit
  ; _?= as Windows takes a path: made whole, with no trailing backslash
  ; (a quoted one NSIS itself refuses, with status 2, before this runs).
  StrCpy $0 " _?="
  Call un.GivenFolder
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/finish=" $1
  IfErrors ours
  ; Until the uninstaller that started this ends (its page may stay open
  ; long), its file is held.
  ClearErrors
  ${GetOptions} $0 "/after=" $3
  ${IfNot} ${Errors}
    System::Call 'kernel32::OpenProcess(i 0x100000, i 0, i r3) p .r4'
    ${If} $4 P<> 0
      System::Call 'kernel32::WaitForSingleObject(p r4, i -1)'
      System::Call 'kernel32::CloseHandle(p r4)'
    ${EndIf}
  ${EndIf}
  ; A setup begun since then finds the folder its own: nothing here goes.
  System::Call 'kernel32::CreateMutexW(p 0, i 1, w "${SETUP_MUTEX}") p .r5 ?e'
  Pop $4
  ${If} $4 = 183
  ${OrIf} $5 P= 0
    Quit
  ${EndIf}
  StrCpy $2 0
  ${Do}
    Delete "$INSTDIR\uninstall.exe"
    ${IfNot} ${FileExists} "$INSTDIR\uninstall.exe"
      ${Break}
    ${EndIf}
    Sleep 250
    IntOp $2 $2 + 1
  ${LoopUntil} $2 >= 240
  RMDir "$INSTDIR"
  StrCmp $1 1 0 +2
    RMDir "$LOCALAPPDATA\Programs"
  Quit
  ours:
  !insertmacro OneAtATime
FunctionEnd

; What the setup put in place, and nothing else: the entry and the
; links, written with the entry, only where the entry names this folder.
Section "Uninstall"
  ; A folder named by hand (_?=) is ours only with its uninstaller: the
  ; user's README.txt elsewhere is not.
  IfFileExists "$INSTDIR\uninstall.exe" +4
    MessageBox MB_ICONSTOP|MB_OK "${NO_INSTALL}" /SD IDOK
    SetErrorLevel 2
    Quit
  Call un.RunningProgram
  StrCmp $2 "" free
    MessageBox MB_ICONSTOP|MB_OK "${RUNNING}$\r$\n$\r$\n$2" /SD IDOK
    SetErrorLevel 2
    Quit
  free:
  ; A stopped run's files aside, known by the install's own; another's stay.
  StrCpy $Ours $INSTDIR
  !insertmacro OurFiles un.DropLeft
  !insertmacro un.DropLeft uninstall.exe
  ; All of it goes, or none: an install that still works keeps its links.
  StrCpy $0 ""
  !insertmacro OurFiles Removable
  StrCmp $0 "" 0 kept
  !insertmacro OurFiles RemoveFile
  ; While a file of ours is left, the entry and the uninstaller stay for it.
  StrCpy $0 ""
  !insertmacro OurFiles StillThere
  StrCmp $0 "" 0 kept
  Delete "$INSTDIR\uninstall.exe"
  ; Run in place (_?=) it holds its own file: a copy of it removes the file
  ; and the folder once this one has ended.
  StrCpy $3 ""
  IfFileExists "$INSTDIR\uninstall.exe" 0 removed
    ; What has that name already may be another's: our copy is made afresh,
    ; under a new name where the old one cannot go.
    StrCpy $3 "$TEMP\~climbotrix-uninstall.exe"
    Delete $3
    IfFileExists $3 0 +2
      GetTempFileName $3
    StrCpy $0 "$INSTDIR\uninstall.exe"
    StrCmp $3 "" kept
    ClearErrors
    CopyFiles /SILENT "$EXEPATH" $3
    IfErrors kept
    IfFileExists "$3\*.*" kept
  removed:
  ; Nobody's current folder, so that it can go.
  SetOutPath "$TEMP"
  RMDir "$INSTDIR"
  StrCpy $4 0
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  StrCmp $0 $INSTDIR 0 done
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT} (ukázka).lnk"
  ; The archive itself stays: it is the user's.
  Delete "$SMPROGRAMS\${PRODUCT} (Archiv stažení).lnk"
  ReadRegDWORD $4 HKCU "${UNINSTALL_KEY}" "MadeProgramsFolder"
  StrCmp $4 1 0 +2
    RMDir "$LOCALAPPDATA\Programs"
  DeleteRegKey HKCU "${OPEN_WITH_KEY}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  done:
  StrCmp $3 "" +2
    System::Call 'kernel32::GetCurrentProcessId() i .r5'
    Exec '"$3" /S /finish=$4 /after=$5 _?=$INSTDIR'
  Return

  kept:
  ; What still works keeps its link; a link to a program gone goes.
  ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $1 == $INSTDIR
    ${IfNot} ${FileExists} "$INSTDIR\climbotrix-reader.exe"
      Delete "$SMPROGRAMS\${PRODUCT}.lnk"
      Delete "$SMPROGRAMS\${PRODUCT} (Archiv stažení).lnk"
    ${EndIf}
    ${IfNot} ${FileExists} "$INSTDIR\climbotrix-reader-demo.exe"
      Delete "$SMPROGRAMS\${PRODUCT} (ukázka).lnk"
    ${EndIf}
  ${EndIf}
  MessageBox MB_ICONSTOP|MB_OK "${NOT_REMOVED}" /SD IDOK
  SetErrorLevel 2
  Quit
SectionEnd
