// Drives the generated Java wrappers of libQLProfile for the tests:
//   ids   prints "NAME VALUE" for every id getter of QLProfileLib
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.Arrays;
import java.util.Comparator;
import org.quellora.profile.*;

public class ProfileWrapperCheck {
    static {
        System.loadLibrary("QLProfile");
    }

    public static void main(String[] args) throws Exception {
        if (!args[0].equals("ids")) throw new IllegalArgumentException(args[0]);
        Method[] methods = QLProfileLib.class.getDeclaredMethods();
        Arrays.sort(methods, Comparator.comparing(Method::getName));
        for (Method m : methods) {
            if (!Modifier.isStatic(m.getModifiers()) || !m.getName().startsWith("get")) continue;
            System.out.println(m.getName().substring(3) + " " + m.invoke(null));
        }
    }
}
