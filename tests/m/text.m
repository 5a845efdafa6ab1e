; $TEXT over a routine kept as text and the same routine held only compiled.
S R="TXT" K ^ROUTINE(R)
S ^ROUTINE(R,1)="TXT ;; text of TXT"
S ^ROUTINE(R,2)="LAB ;; lab"
S ^ROUTINE(R,3)=" S X=1 ; source not kept"
S ^ROUTINE(R,4)="LABEL(A) Q A ;; label"
S ^ROUTINE(R,5)="OWN W $T(+0),""|"",$T(+1),""|"",$T(OWN),""|"",$T(LAB+1),! Q  ;;own"
S ^ROUTINE(R,6)="MC W $ST($ST,""MCODE""),! Q  ;;mc"
S ^ROUTINE(R,7)="ERR N $ET S $ET=""W $ST($ST,""""MCODE""""),! S $EC="""""""""" S X=1/0 ;;err"
S ^ROUTINE(R)=7
W $VIEW("ROU","c",R),!
; The reader: every form of the entry reference, direct and indirect.
S ^ROUTINE("TXTSHOW",1)="TXTSHOW(P) W ""-- "",P,!,""+0^TXT="",$T(+0^TXT),!,""^TXT="",$T(^TXT),!"
S ^ROUTINE("TXTSHOW",2)=" N A F A=""+1^TXT"",""+3^TXT"",""+8^TXT"",""LAB^TXT"",""LAB+2^TXT"",""LABEL^TXT"",""LA^TXT"",""NO^TXT"" W A,""=["",$T(@A),""]"",!"
S ^ROUTINE("TXTSHOW",3)=" D OWN^TXT,MC^TXT,ERR^TXT Q"
S ^ROUTINE("TXTSHOW")=3
W $VIEW("ROU","c","TXTSHOW"),!
D ^TXTSHOW("text")
K ^ROUTINE(R)
D ^TXTSHOW("compiled")
; The naked indicator is the same after $TEXT, also after an error in it.
S ^G(1,2)=3,X=$T(LAB+2^TXT) W $R,!
S $ET="S $EC="""" W ""error "",$P($ZE,"">"")_"">"",!"
S X=$T(+-1^TXT)
W $R,!
S X=$T(+1^NOSUCH)
W $R," ",^(2),!
S $ET=""
; A routine without ;; comments keeps no source: its lines read empty.
S ^ROUTINE("NOSRC",1)="NOSRC ; nothing kept",^ROUTINE("NOSRC",2)=" Q",^ROUTINE("NOSRC")=2
W $VIEW("ROU","c","NOSRC"),! K ^ROUTINE("NOSRC")
W "[",$T(+1^NOSRC),"][",$T(+0^NOSRC),"]",!
