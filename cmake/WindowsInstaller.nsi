; The Windows installer of the YORL kit, one per architecture, made by makensis from the files
; MakeWindowsInstaller.cmake stages (it passes ARCH, VERSION, STAGE, FILES and OUTFILE).
;
; It installs the tools under Program Files, and on request adds them to the user's PATH; finds
; TheSkyX's folder (or asks for it, or takes /HOSTFOLDER= on the command line) and places the
; plug-in and its list file there with the very yorlctl.exe it installs, so that the record of
; what was placed is yorlctl's own manifest and either one can take them out again; and registers
; an uninstaller in the system's list of programs that removes exactly what was placed.
;
;   setup.exe [/S] [/HOSTFOLDER="C:\...\TheSkyX Professional Edition"] [/ADDTOPATH] [/D=DIR]
;
; Exit codes: 0 installed; 2 cancelled, or no application folder for a silent install, or the
; plug-in could not be placed (nothing is left installed then).

Unicode true
!if "${ARCH}" == "x64"
  Target amd64-unicode
  !define PROGRAMS "$PROGRAMFILES64"
  !define BITS "64-bit"
!else
  Target x86-unicode
  !define PROGRAMS "$PROGRAMFILES32"
  !define BITS "32-bit"
!endif

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "StrFunc.nsh"
!include "WinMessages.nsh"
${StrStr}
${UnStrRep}

; YORL_INSTALL_FILES and YORL_REMOVE_FILES: each staged file, put in place and taken out.
!include "${FILES}"

!define PRODUCT "YORL roll-off roof plug-in for TheSkyX"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\YORL ${ARCH}"
!define EDITION "Software Bisque\TheSkyX Professional Edition"

Name "${PRODUCT} (${BITS})"
OutFile "${OUTFILE}"
InstallDir "${PROGRAMS}\YORL"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

Var HostFolder

; Where yorlctl install looks for the application's folder, in its order: the user's Documents,
; then Program Files (x86) and Program Files. The first that holds Resources\Common is taken.
!macro FindHostFolder
  StrCpy $HostFolder ""
  ${If} ${FileExists} "$DOCUMENTS\${EDITION}\Resources\Common\*.*"
    StrCpy $HostFolder "$DOCUMENTS\${EDITION}"
  ${ElseIf} ${FileExists} "$PROGRAMFILES32\${EDITION}\Resources\Common\*.*"
    StrCpy $HostFolder "$PROGRAMFILES32\${EDITION}"
  ${ElseIf} ${FileExists} "$PROGRAMFILES64\${EDITION}\Resources\Common\*.*"
    StrCpy $HostFolder "$PROGRAMFILES64\${EDITION}"
  ${EndIf}
!macroend


Function HostFolderLeave
  ${IfNot} ${FileExists} "$HostFolder\Resources\Common\*.*"
    MessageBox MB_ICONEXCLAMATION "$HostFolder holds no Resources\Common folder: it is not \
        TheSkyX's folder. Choose the folder that holds Resources."
    Abort
  ${EndIf}
FunctionEnd

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!define MUI_PAGE_HEADER_TEXT "TheSkyX's folder"
!define MUI_PAGE_HEADER_SUBTEXT "Where the plug-in and its hardware list go."
!define MUI_DIRECTORYPAGE_TEXT_TOP "The plug-in goes into the ${BITS} build of TheSkyX, in the \
    folder that holds Resources. It is filled in when TheSkyX was found."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "TheSkyX's folder"
!define MUI_DIRECTORYPAGE_VARIABLE $HostFolder
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE HostFolderLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Takes out again what the tools section put under INSTDIR, and nothing else.
!macro RemoveTools
  ; A folder that is the process's working folder cannot be removed.
  SetOutPath "$TEMP"
  !insertmacro YORL_REMOVE_FILES
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR\docs"
  RMDir "$INSTDIR"
!macroend

Section "YORL tools and plug-in" SectionTools
  SectionIn RO
  SetOutPath "$INSTDIR"
  !insertmacro YORL_INSTALL_FILES
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The plug-in and its list go into the application's folder through yorlctl itself.
  DetailPrint "Placing the plug-in in $HostFolder"
  nsExec::ExecToLog '"$INSTDIR\yorlctl.exe" install --host-dir "$HostFolder"'
  Pop $0
  ${If} $0 != 0
    DetailPrint "yorlctl install failed ($0): nothing is left installed"
    !insertmacro RemoveTools
    MessageBox MB_ICONSTOP "The plug-in could not be placed in $HostFolder (yorlctl install \
        answered $0); the details above say why." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} (${BITS})"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Olvenar"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "HostFolder" "$HostFolder"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; An earlier install that added the tools to the PATH keeps that record, for its uninstaller.
  ClearErrors
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "AddedToPath"
  ${If} ${Errors}
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "AddedToPath" 0
  ${EndIf}
SectionEnd

Section /o "Add the tools to my PATH" SectionPath
  ReadRegStr $0 HKCU "Environment" "Path"
  ${StrStr} $1 "$0;" "$INSTDIR;"
  ${If} $0 == ""
    WriteRegExpandStr HKCU "Environment" "Path" "$INSTDIR"
  ${ElseIf} $1 == ""
    WriteRegExpandStr HKCU "Environment" "Path" "$0;$INSTDIR"
  ${EndIf}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "AddedToPath" 1
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
SectionEnd

Function .onInit
  !if "${ARCH}" == "x64"
    SetRegView 64
  !endif
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/HOSTFOLDER=" $HostFolder
  ${If} ${Errors}
    !insertmacro FindHostFolder
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/ADDTOPATH" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${SectionPath} ${SF_SELECTED}
  ${EndIf}
  ; Without a person to ask, a folder must have been found or named.
  ${If} ${Silent}
  ${AndIfNot} ${FileExists} "$HostFolder\Resources\Common\*.*"
    SetErrorLevel 2
    Quit
  ${EndIf}
FunctionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SectionTools} "yorlctl.exe, the Alpaca server \
      yorl-alpaca.exe and the plug-in, which goes into TheSkyX's folder."
  !insertmacro MUI_DESCRIPTION_TEXT ${SectionPath} "Lets you type yorlctl and yorl-alpaca in \
      any command prompt."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function un.onInit
  !if "${ARCH}" == "x64"
    SetRegView 64
  !endif
FunctionEnd

Section "Uninstall"
  ReadRegStr $HostFolder HKLM "${UNINSTALL_KEY}" "HostFolder"
  ${If} $HostFolder != ""
    ; yorlctl removes what its manifest lists and is unchanged since, and keeps the rest.
    nsExec::ExecToLog '"$INSTDIR\yorlctl.exe" uninstall --host-dir "$HostFolder"'
    Pop $0
    ${If} $0 != 0
      DetailPrint "yorlctl uninstall answered $0: what it kept in $HostFolder stays there"
    ${EndIf}
  ${EndIf}

  ReadRegDWORD $1 HKLM "${UNINSTALL_KEY}" "AddedToPath"
  ${If} $1 == 1
    ReadRegStr $0 HKCU "Environment" "Path"
    ${If} $0 == "$INSTDIR"
      DeleteRegValue HKCU "Environment" "Path"
    ${Else}
      ${UnStrRep} $0 "$0;" "$INSTDIR;" ""
      StrCpy $0 $0 -1
      WriteRegExpandStr HKCU "Environment" "Path" "$0"
    ${EndIf}
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${EndIf}

  !insertmacro RemoveTools
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
