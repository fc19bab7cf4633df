; The installer's reading of the module's settings from its command line (/NAME=VALUE), checked by
; the rules the module reads them with, and their writing and removal. tavrin.nsi includes it after
; defining PRODUCT and UNINSTALL_KEY and the Setting<NAME> variables (ForEachSetting).
;
; The functions run from .onInit, before any section, and use $0 to $7 and $R0 to $R7 freely.

; The value of the option $R1 (such as "/PAIRING=", in any case) in the parameters $R0, into $R2: up
; to the next space, or within quotes (/NAME="a b", or "/NAME=a b" as Windows quotes an argument);
; the error flag when the option is not there. Not GetOptions, which ends a value at its next "/",
; and a network's prefix length has one.
Function ReadOption
  StrLen $0 $R1
  StrLen $1 $R0
  StrCpy $2 0
  ${Do}
    ${If} $2 >= $1
      SetErrors
      Return
    ${EndIf}
    StrCpy $3 $R0 $0 $2
    StrCpy $4 ""
    ${If} $2 > 0
      IntOp $4 $2 - 1
      StrCpy $4 $R0 1 $4
    ${EndIf}
    ${If} $3 == $R1
      ${If} $4 == ""
      ${OrIf} $4 == " "
      ${OrIf} $4 == '"'
        ${ExitDo}
      ${EndIf}
    ${EndIf}
    IntOp $2 $2 + 1
  ${Loop}
  IntOp $2 $2 + $0
  StrCpy $R2 $R0 "" $2
  StrCpy $5 " "
  StrCpy $3 $R2 1
  ${If} $4 == '"'
    StrCpy $5 '"'
  ${ElseIf} $3 == '"'
    StrCpy $5 '"'
    StrCpy $R2 $R2 "" 1
  ${EndIf}
  StrCpy $2 0
  ${Do}
    StrCpy $3 $R2 1 $2
    ${IfThen} $3 == "" ${|} ${ExitDo} ${|}
    ${IfThen} $3 == $5 ${|} ${ExitDo} ${|}
    IntOp $2 $2 + 1
  ${Loop}
  StrCpy $R2 $R2 $2
  ClearErrors
FunctionEnd

; Each check leaves in $R7 the value of $R2 to write, or "" when the module would not take it.
; A choice of the words in $R5, in any case, as the list spells it.
Function CheckChoice
  StrCpy $R7 ""
  StrCpy $0 "$R5 "
  ${Do}
    StrCpy $1 0
    ${Do}
      StrCpy $2 $0 1 $1
      ${IfThen} $2 == " " ${|} ${ExitDo} ${|}
      IntOp $1 $1 + 1
    ${Loop}
    StrCpy $2 $0 $1
    IntOp $1 $1 + 1
    StrCpy $0 $0 "" $1
    ${If} $2 == $R2
      StrCpy $R7 $2
      Return
    ${EndIf}
  ${LoopUntil} $0 == ""
FunctionEnd

; A switch, 1 or 0 (from 1, 0, On, Off, true, false in any case).
Function CheckSwitch
  StrCpy $R7 ""
  ${If} $R2 == "1"
  ${OrIf} $R2 == "On"
  ${OrIf} $R2 == "true"
    StrCpy $R7 1
  ${ElseIf} $R2 == "0"
  ${OrIf} $R2 == "Off"
  ${OrIf} $R2 == "false"
    StrCpy $R7 0
  ${EndIf}
FunctionEnd

; IPv4 networks as the module reads them: a.b.c.d or a.b.c.d/n, each part 0 to 255 in at most three
; digits, n 0 to 32 in at most two, separated by commas, spaces, semicolons or tabs.
Function CheckNetworks
  StrCpy $R7 ""
  StrCpy $0 "$R2,"  ; a separator ends the last network
  StrLen $1 $0
  StrCpy $2 0       ; where in the text
  StrCpy $3 0       ; the dots of this network so far, 4 after its "/"
  StrCpy $4 -1      ; the number being read, -1 before its first digit
  StrCpy $5 0       ; its digits
  ${DoWhile} $2 < $1
    StrCpy $6 $0 1 $2
    IntOp $2 $2 + 1
    IntOp $7 $6 + 0
    ${If} $6 == "0"
    ${OrIf} $7 <> 0
      IntOp $5 $5 + 1
      ${IfThen} $4 < 0 ${|} StrCpy $4 0 ${|}
      IntOp $4 $4 * 10
      IntOp $4 $4 + $7
      ${If} $3 = 4
      ${AndIf} $5 > 2
        Return
      ${EndIf}
      ${IfThen} $5 > 3 ${|} Return ${|}
    ${ElseIf} $6 == "."
      ${If} $4 < 0
      ${OrIf} $4 > 255
      ${OrIf} $3 >= 3
        Return
      ${EndIf}
      IntOp $3 $3 + 1
      StrCpy $4 -1
      StrCpy $5 0
    ${ElseIf} $6 == "/"
      ${If} $4 < 0
      ${OrIf} $4 > 255
      ${OrIf} $3 <> 3
        Return
      ${EndIf}
      StrCpy $3 4
      StrCpy $4 -1
      StrCpy $5 0
    ${ElseIf} $6 == ","
    ${OrIf} $6 == " "
    ${OrIf} $6 == ";"
    ${OrIf} $6 == "$\t"
      ${If} $3 <> 0
      ${OrIf} $4 >= 0
        ; The end of a network: its four parts, and its prefix length after a "/".
        ${IfThen} $4 < 0 ${|} Return ${|}
        ${If} $3 = 3
          ${IfThen} $4 > 255 ${|} Return ${|}
        ${ElseIf} $3 = 4
          ${IfThen} $4 > 32 ${|} Return ${|}
        ${Else}
          Return
        ${EndIf}
        StrCpy $3 0
        StrCpy $4 -1
        StrCpy $5 0
      ${EndIf}
    ${Else}
      Return
    ${EndIf}
  ${Loop}
  StrCpy $R7 $R2
FunctionEnd

!macro TakeSetting NAME SWITCH KIND CHOICES TAKES
  StrCpy $R1 "/${SWITCH}="
  Call ReadOption
  ${IfNot} ${Errors}
    StrCpy $R5 "${CHOICES}"
    Call Check${KIND}
    ${If} $R7 == ""
      MessageBox MB_ICONSTOP|MB_OK "${PRODUCT} cannot take /${SWITCH}=$R2: it is ${TAKES}. Nothing was installed." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
    StrCpy $Setting${NAME} $R7
  ${EndIf}
!macroend

!macro WriteValueChoice NAME
  WriteRegStr HKLM "Software\${PRODUCT}" "${NAME}" $Setting${NAME}
!macroend
!macro WriteValueNetworks NAME
  WriteRegStr HKLM "Software\${PRODUCT}" "${NAME}" $Setting${NAME}
!macroend
!macro WriteValueSwitch NAME
  WriteRegDWORD HKLM "Software\${PRODUCT}" "${NAME}" $Setting${NAME}
!macroend

; A setting given is written, and noted in the uninstall entry, so the uninstaller removes only the
; values an install wrote; one not given keeps the value it has.
!macro WriteSetting NAME SWITCH KIND CHOICES TAKES
  ${If} $Setting${NAME} != ""
    !insertmacro WriteValue${KIND} ${NAME}
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "Setting ${NAME}" 1
  ${EndIf}
!macroend

!macro RemoveSetting NAME SWITCH KIND CHOICES TAKES
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "Setting ${NAME}"
  ${If} $0 = 1
    DeleteRegValue HKLM "Software\${PRODUCT}" "${NAME}"
  ${EndIf}
!macroend
